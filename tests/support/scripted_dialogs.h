#pragma once

#include "backup_service/gui/dialogs.h"

#include <QStringList>
#include <deque>

// Answers the service's modal dialogs from a script and records what they showed.
class ScriptedDialogs : public Dialogs {
public:
    QStringList informations;
    QStringList errors;
    QStringList questions;
    QStringList passwordPrompts;
    QStringList passwordInitials;
    std::deque<bool> confirmAnswers;
    // Each prompt takes the next answer; none left means Cancel.
    QStringList passwordAnswers;

    void information(QWidget*, const QString& text) override { informations << text; }
    void error(QWidget*, const QString& text) override { errors << text; }
    bool confirm(QWidget*, const QString& text) override {
        questions << text;
        if (confirmAnswers.empty())
            return false;
        const bool answer = confirmAnswers.front();
        confirmAnswers.pop_front();
        return answer;
    }
    std::optional<QString> password(QWidget*, const QString& caption, const QString& prompt,
                                    const QString& initial) override {
        passwordPrompts << caption + u'|' + prompt;
        passwordInitials << initial;
        if (passwordAnswers.empty())
            return std::nullopt;
        return passwordAnswers.takeFirst();
    }
};
