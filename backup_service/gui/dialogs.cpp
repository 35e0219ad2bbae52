/*
 * Opens Qt's standard modal boxes, each titled with the application name and blocking until
 * answered.
 */
#include "backup_service/gui/dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>

void Dialogs::information(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QApplication::applicationName(), text);
}

void Dialogs::error(QWidget* parent, const QString& text) {
    QMessageBox::critical(parent, QApplication::applicationName(), text);
}

bool Dialogs::confirm(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, QApplication::applicationName(), text,
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> Dialogs::password(QWidget* parent, const QString& caption,
                                         const QString& prompt, const QString& initial) {
    bool ok = false;
    const QString text =
        QInputDialog::getText(parent, caption, prompt, QLineEdit::Password, initial, &ok);
    // Cancelling gives nullopt even when text was typed, while an accepted empty entry gives an
    // empty string.
    return ok ? std::optional<QString>(text) : std::nullopt;
}
