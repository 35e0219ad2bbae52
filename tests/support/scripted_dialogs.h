#pragma once

#include "common_gui/dialogs.h"

#include <QStringList>
#include <deque>

// Answers the programs' dialogs from a script and records what they showed.
class ScriptedDialogs : public Dialogs {
public:
    QStringList informations;
    QStringList notices;
    QStringList errors;
    QStringList questions;
    QStringList passwordPrompts;
    QStringList passwordInitials;
    // The time limit each message was shown with, in the order shown.
    QList<Limit> limits;
    // Each question takes the next answer; none left means No.
    std::deque<Answer> confirmAnswers;
    // Each prompt takes the next answer; none left means Cancel.
    QStringList passwordAnswers;

    void information(QWidget*, const QString& text, Limit limit) override {
        informations << text;
        limits << limit;
    }
    void notice(QWidget*, const QString& text, std::chrono::milliseconds limit) override {
        notices << text;
        limits << limit;
    }
    void error(QWidget*, const QString& text) override { errors << text; }
    Answer confirm(QWidget*, const QString& text) override {
        questions << text;
        if (confirmAnswers.empty())
            return Answer::No;
        const Answer answer = confirmAnswers.front();
        confirmAnswers.pop_front();
        return answer;
    }
    Answer password(QWidget*, const QString& caption, const QString& prompt,
                    QString& text) override {
        passwordPrompts << caption + u'|' + prompt;
        passwordInitials << text;
        if (passwordAnswers.empty())
            return Answer::No;
        text = passwordAnswers.takeFirst();
        return Answer::Yes;
    }
};
