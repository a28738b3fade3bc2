#pragma once

#include <QWidget>

#include <memory>

class Corvane;
class QAbstractButton;
class QButtonGroup;
struct CheckedSettings;

QT_BEGIN_NAMESPACE
namespace Ui {
class Setting;
}
QT_END_NAMESPACE

// Every setting in one window without OK or Cancel: closing it stores what it shows, once the
// values are fit to be stored; a theme applies and is stored the moment it is chosen.
class Setting : public QWidget {
    Q_OBJECT

public:
    // Moves the ports of `core` when they change (none: only the settings change).
    explicit Setting(Corvane* core = nullptr, QWidget* parent = nullptr);
    ~Setting() override;

Q_SIGNALS:
    // The settings were stored; the main window applies what it manages.
    void sigUpdateSetting();

private Q_SLOTS:
    void on_selectPath_clicked();
    void on_receivceMute_stateChanged(int state);
    void onThemeRadioButtonClicked(QAbstractButton* button);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Corvane* core;
    void fill();
    // Moves the peer service to the ports when they changed; the reason it could not, or empty.
    QString movePorts(const CheckedSettings& values);
    void store(const CheckedSettings& values);
    // Asks whether to go on editing; false when the user gives up the changes instead.
    bool keepEditing(const QString& problem);

    std::unique_ptr<Ui::Setting> ui;
    QButtonGroup* themes = nullptr;
};
