#include "mobile_server/gui/server_window.h"
#include "common/settings_keys.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <cstdio>

namespace {

using namespace settingskeys;

QFont tahoma(int pixels, bool bold = false) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Labels size themselves to their text, as auto-sized labels do.
QLabel* label(QWidget* parent, const char* name, const QString& text, int left, int top,
              bool caption) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(caption ? tahoma(13, true) : tahoma(11));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, caption ? QColor(0x00, 0x00, 0x80) : QColor(0xFF, 0x00, 0x00));
    l->setPalette(p);
    l->adjustSize();
    l->move(left, top);
    return l;
}

// The captions end at x = 69, six pixels before the values: placed by their right edge, the
// rows line up with whatever font stands in for Tahoma (with Tahoma itself the left edges are
// 17, 9 and 14).
QLabel* caption(QWidget* parent, const char* name, const QString& text, int top) {
    QLabel* l = label(parent, name, text, 0, top, true);
    l->move(TForm1::kCaptionRight + 1 - l->width(), top);
    return l;
}

// An application error: error icon, OK button. A headless platform (offscreen, minimal) has no
// one to close a box, so there the text goes to standard error only.
void showErrorBox(QWidget* parent, const QString& caption, const QString& text) {
    std::fprintf(stderr, "qdsunucu: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    const QString platform = QGuiApplication::platformName();
    if (platform == u"offscreen" || platform == u"minimal")
        return;
    QMessageBox::critical(parent, caption, text);
}

} // namespace

TForm1::TForm1(Environment env, QWidget* parent) : QWidget(parent), m_env(std::move(env)) {
    // The banner lives in this static library's resources, which need a call to be linked in.
    Q_INIT_RESOURCE(mobile_resources);
    buildControls();
    FormCreate();
}

void TForm1::buildControls() {
    setWindowTitle(QStringLiteral("Quendra Mobil Sunucusu"));
    // Close box only: no minimise or maximise box, and the border does not resize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(382, 254);
    move(0, 0);
    setFont(tahoma(11));
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Button));
    setPalette(p);
    setAutoFillBackground(true);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QPixmap(QStringLiteral(":/images/banner.jpg")));
    Image1->setScaledContents(true);
    Image1->setGeometry(0, 0, 382, 177);

    caption(this, "Label1", QStringLiteral("Sunucu:"), 183);
    Label2 = label(this, "Label2", QStringLiteral("Label2"), 75, 186, false);
    caption(this, "Label3", QStringLiteral("DB_Path:"), 230);
    Label4 = label(this, "Label4", QStringLiteral("Label4"), 75, 233, false);
    caption(this, "Label5", QStringLiteral("Local IP:"), 205);
    Label6 = label(this, "Label6", QString(), 75, 208, false);
}

void TForm1::FormCreate() {
    FIni.emplace(SettingsFile::pathIn(m_env.workingDirectory));
    if (FIni->exists()) {
        Label2->setText(FIni->readString(kConnection, kServerHost));
        Label4->setText(FIni->readString(kConnection, kDatabasePath));
    }
    FIni.reset();
    Label6->setText(m_env.localAddress());
    for (QLabel* l : {Label2, Label4, Label6})
        l->adjustSize();
}

// Window managers that draw a minimise button whatever the window asks for (openbox) still get
// none: a minimised window comes back at once (queued, as the window system is still in the
// middle of the minimise).
void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        QMetaObject::invokeMethod(this, &QWidget::showNormal, Qt::QueuedConnection);
}

DatabaseTarget TForm1::databaseTarget() const {
    return {Label2->text(), Label4->text()};
}

void TForm1::connectionFailed(const QString& text) {
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            const QString caption = QCoreApplication::applicationName();
            if (m_errorBox)
                m_errorBox(caption, text);
            else
                showErrorBox(this, caption, text);
        },
        Qt::QueuedConnection);
}
