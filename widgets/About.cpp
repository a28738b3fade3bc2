#include "widgets/About.h"

#include "ui_About.h"
#include "widgets/Version.h"

#include <QIcon>
#include <QPixmap>

About::About(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::About>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(384, 320);
    setWindowIcon(QIcon(QStringLiteral(":/img/ic_launcher.png")));
    // The @2x rendering, so the 64-pixel picture stays sharp on dense screens too.
    ui->icon->setPixmap(QPixmap(QStringLiteral(":/img/ic_launcher.png")));
    ui->versionName->setText(QStringLiteral("V") + QString::fromLatin1(version::name));
    // There is no donation account behind this build: no picture may look like a payment code,
    // so the two code places and their captions stay out of sight.
    for (QWidget* w : {ui->wechatPicture, ui->wechatQRCode, ui->alipayPicture, ui->alipayQRCode})
        w->hide();
}

About::~About() = default;
