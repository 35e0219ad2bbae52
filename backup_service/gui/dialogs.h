#pragma once

#include <QString>
#include <optional>

class QWidget;

// The service's modal questions and messages. Tests answer them through their own subclass.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Plain message with an OK button.
    virtual void information(QWidget* parent, const QString& text);
    // The application's standard error box.
    virtual void error(QWidget* parent, const QString& text);
    // Yes/No question; true for Yes.
    virtual bool confirm(QWidget* parent, const QString& text);
    // A masked password prompt starting with initial; nullopt when cancelled.
    virtual std::optional<QString> password(QWidget* parent, const QString& caption,
                                            const QString& prompt, const QString& initial);
};
