/*
 * Shows the settings in a window and stores them when it closes. The constructor fills the
 * controls from config. Closing sends the typed values through SettingsCheck, then moves the
 * service's ports, and only then writes to config and its file; a problem in either step asks the
 * user to go on editing or give up. The theme stands apart: it is applied and saved at the click.
 */
#include "ui/Setting.h"

#include "base/Config.h"
#include "core/Corvane.h"
#include "ui/SettingsInput.h"
#include "ui_Setting.h"
#include "widgets/Theme.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

Setting::Setting(Corvane* core, QWidget* parent)
    : QWidget(parent), core(core), ui(std::make_unique<Ui::Setting>()) {
    ui->setupUi(this);
    setWindowTitle(QStringLiteral("设置"));
    // CustomizeWindowHint turns off the default title bar buttons, leaving the title and the close
    // button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::CustomizeWindowHint);
    setFixedSize(452, 351);
    setWindowModality(Qt::ApplicationModal);
    themes = new QButtonGroup(this);
    for (QAbstractButton* b : {static_cast<QAbstractButton*>(ui->radioButton_auto),
                               static_cast<QAbstractButton*>(ui->radioButton_dark),
                               static_cast<QAbstractButton*>(ui->radioButton_light)})
        themes->addButton(b);
    connect(themes, &QButtonGroup::buttonClicked, this, &Setting::onThemeRadioButtonClicked);
    // The boxes hold one line each: Return moves on instead of breaking the line.
    for (QTextEdit* box : {ui->userName, ui->messageKey, ui->filePath, ui->tcpPort, ui->udpPort})
        box->installEventFilter(this);
    fill();
}

Setting::~Setting() = default;

void Setting::fill() {
    ui->userName->setPlainText(config.userName);
    ui->messageKey->setPlainText(config.messageKey);
    ui->filePath->setPlainText(config.filePath);
    ui->tcpPort->setPlainText(QString::number(config.tcpPort));
    ui->udpPort->setPlainText(QString::number(config.udpPort));
    ui->acceptRecvFiles->setChecked(config.accept_recv_files);
    ui->receivceMute->setChecked(config.receive_mute);
    ui->encdata->setChecked(config.enc_data);
    ui->contextMenu->setChecked(config.contextMenu);
    ui->webService->setChecked(config.web_service);
    ui->openWebService->setChecked(config.open_web_service);
    ui->allowBackgroundRunning->setChecked(config.allow_background_running);
    // setChecked does not raise buttonClicked, so filling the window neither applies nor saves a
    // theme.
    const QString theme = config.theme;
    themes->setExclusive(false); // an unknown theme leaves every button clear
    ui->radioButton_auto->setChecked(theme.isEmpty());
    ui->radioButton_dark->setChecked(theme == QLatin1String("dark"));
    ui->radioButton_light->setChecked(theme == QLatin1String("light"));
    // Switched back on so that a click clears the other buttons again.
    themes->setExclusive(true);
}

bool Setting::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // The keypad's Enter counts as well. Returning true keeps the key from the box, so no line
        // break gets in.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            focusNextChild();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void Setting::on_selectPath_clicked() {
    const QString chosen = QFileDialog::getExistingDirectory(
        this, QStringLiteral("选择文件夹"), ui->filePath->toPlainText(), QFileDialog::ShowDirsOnly);
    // A cancelled dialog returns an empty string and the old path stays. A chosen one only fills
    // the box; it is stored on closing.
    if (!chosen.isEmpty())
        ui->filePath->setPlainText(chosen);
}

void Setting::on_receivceMute_stateChanged(int) {}

// Any button but dark and light leaves the theme empty, which fill shows as the automatic choice.
// As this is saved at once, giving up the other changes on closing does not undo it.
void Setting::onThemeRadioButtonClicked(QAbstractButton* button) {
    QString theme;
    if (button == ui->radioButton_dark)
        theme = QStringLiteral("dark");
    else if (button == ui->radioButton_light)
        theme = QStringLiteral("light");
    config.theme = theme;
    Theme::apply(theme);
    config.save(&Config::theme);
    if (config.settings)
        config.settings->sync();
}

// Ignoring the event keeps the window open with what was typed; accepting it lets the window
// close.
void Setting::closeEvent(QCloseEvent* event) {
    const auto checked = SettingsCheck::check(
        {ui->userName->toPlainText(), ui->messageKey->toPlainText(), ui->filePath->toPlainText(),
         ui->tcpPort->toPlainText(), ui->udpPort->toPlainText()});
    QString problem;
    // The check yields either a problem text or the checked values, and the ports are touched only
    // in the second case.
    if (const auto* message = std::get_if<QString>(&checked))
        problem = *message;
    else
        problem = movePorts(std::get<CheckedSettings>(checked));
    if (!problem.isEmpty()) {
        if (keepEditing(problem))
            event->ignore();
        else
            event->accept(); // given up: nothing is stored
        return;
    }
    store(std::get<CheckedSettings>(checked));
    event->accept();
    // Raised after store, so listeners already find the new values in config. Closing without
    // storing raises nothing.
    Q_EMIT sigUpdateSetting();
}

// The new ports are opened before anything is stored, so the file never names a port the
// running service could not take.
QString Setting::movePorts(const CheckedSettings& values) {
    // With no service running there are no ports to move, and the empty result lets closeEvent
    // store the values.
    if (!core)
        return {};
    switch (core->reopenPorts(values.tcpPort, values.udpPort)) {
    case Corvane::PortChange::TcpRefused:
        return QStringLiteral(
                   "端口 %1 无法使用：它已被占用或不允许使用，请换一个文件接收/网页服务端口。")
            .arg(values.tcpPort);
    case Corvane::PortChange::UdpRefused:
        return QStringLiteral("UDP端口 %1 无法使用：它已被占用或不允许使用，请换一个。")
            .arg(values.udpPort);
    case Corvane::PortChange::Done:
        break;
    }
    return {};
}

// Puts the values into config, then saves them field by field. A further setting needs its
// assignment and its entry in the list below, and a line in fill to be shown. The theme is absent
// because its click handler saves it.
void Setting::store(const CheckedSettings& values) {
    config.userName = values.userName;
    config.filePath = values.filePath;
    config.messageKey = values.messageKey;
    config.tcpPort = values.tcpPort;
    config.udpPort = values.udpPort;
    config.receive_mute = ui->receivceMute->isChecked();
    config.enc_data = ui->encdata->isChecked();
    config.contextMenu = ui->contextMenu->isChecked();
    config.web_service = ui->webService->isChecked();
    config.open_web_service = ui->openWebService->isChecked();
    config.accept_recv_files = ui->acceptRecvFiles->isChecked();
    config.allow_background_running = ui->allowBackgroundRunning->isChecked();
    // Creates the receive folder along with its cache folder, as mkpath makes missing parents too;
    // existing folders are left as they are.
    QDir().mkpath(values.filePath + QStringLiteral("/.cache"));
    for (Config::Field field :
         {Config::Field(&Config::userName), Config::Field(&Config::filePath),
          Config::Field(&Config::tcpPort), Config::Field(&Config::udpPort),
          Config::Field(&Config::receive_mute), Config::Field(&Config::enc_data),
          Config::Field(&Config::contextMenu), Config::Field(&Config::web_service),
          Config::Field(&Config::open_web_service), Config::Field(&Config::accept_recv_files),
          Config::Field(&Config::allow_background_running), Config::Field(&Config::messageKey)})
        config.save(field); // the chat key goes in its encrypted form
    // Asks for the saved values to be written out now instead of at some later moment.
    if (config.settings)
        config.settings->sync();
}

bool Setting::keepEditing(const QString& problem) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("设置"), problem, QMessageBox::NoButton,
                    this);
    QPushButton* edit = box.addButton(QStringLiteral("继续修改"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("放弃修改"), QMessageBox::DestructiveRole);
    box.setDefaultButton(edit);
    // Escape and closing the box count as going on with editing, so typed values are dropped only
    // by a click on the other button.
    box.setEscapeButton(edit);
    box.exec();
    return box.clickedButton() == edit;
}
