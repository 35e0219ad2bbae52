#include "common_gui/dialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>

namespace {

// Runs a modal dialog; past the limit it is closed as if its negative button were pressed.
void runLimited(QDialog& dialog, Dialogs::Limit limit) {
    if (limit)
        QTimer::singleShot(*limit, &dialog, &QDialog::reject);
    dialog.exec();
}

} // namespace

void Dialogs::information(QWidget* parent, const QString& text, Limit limit) {
    QMessageBox box(QMessageBox::Information, QApplication::applicationName(), text,
                    QMessageBox::Ok, parent);
    runLimited(box, limit);
}

void Dialogs::notice(QWidget* parent, const QString& text, std::chrono::milliseconds limit) {
    auto* box = new QMessageBox(QMessageBox::Information, QApplication::applicationName(), text,
                                QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QTimer::singleShot(limit, box, &QMessageBox::close);
    box->show();
}

void Dialogs::error(QWidget* parent, const QString& text) {
    if (m_errorBox && m_errorBox->isVisible()) {
        m_errorBox->setText(m_errorBox->text() + QStringLiteral("\n\n") + text);
        return;
    }
    delete m_errorBox;
    m_errorBox = new QMessageBox(QMessageBox::Critical, QApplication::applicationName(), text,
                                 QMessageBox::Ok, parent);
    m_errorBox->setAttribute(Qt::WA_DeleteOnClose);
    m_errorBox->setWindowModality(Qt::NonModal);
    m_errorBox->show();
}

Dialogs::Answer Dialogs::confirm(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, QApplication::applicationName(), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setEscapeButton(QMessageBox::No);
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Yes) ? Answer::Yes : Answer::No;
}

Dialogs::Answer Dialogs::password(QWidget* parent, const QString& caption, const QString& prompt,
                                  QString& text) {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(caption);
    dialog.setLabelText(prompt);
    dialog.setTextEchoMode(QLineEdit::Password);
    dialog.setTextValue(text);
    if (dialog.exec() != QDialog::Accepted)
        return Answer::No;
    text = dialog.textValue();
    return Answer::Yes;
}
