#pragma once

#include <QPointer>
#include <QString>
#include <chrono>
#include <optional>

class QMessageBox;
class QWidget;

// The programs' questions and messages. Tests answer them through their own subclass.
//
// The programs often run with nobody at the screen: a message may carry a time limit, after which
// it closes itself, and errors go to one box that never blocks.
class Dialogs {
public:
    using Limit = std::optional<std::chrono::milliseconds>;
    enum class Answer { Yes, No };

    virtual ~Dialogs() = default;
    // Plain message with an OK button; closes itself after the limit.
    virtual void information(QWidget* parent, const QString& text, Limit limit = std::nullopt);
    // The same message without waiting for it: returns at once, the box closes itself after the
    // limit (or when its parent goes).
    virtual void notice(QWidget* parent, const QString& text, std::chrono::milliseconds limit);
    // The application's error box, not modal: returns at once. While a box is open, a new error
    // is added to its text rather than opening a second one.
    virtual void error(QWidget* parent, const QString& text);
    // Yes/No question.
    virtual Answer confirm(QWidget* parent, const QString& text);
    // A masked password prompt starting with `text`; Yes with the edited text in `text`.
    virtual Answer password(QWidget* parent, const QString& caption, const QString& prompt,
                            QString& text);

private:
    QPointer<QMessageBox> m_errorBox;
};
