#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace platform {

// The toolkit's stored choice of a dark look. `configHome` is the per-user settings folder to
// read (empty: the user's own); tests point it at a fixture.
bool toolkitPrefersDark(const QString& configHome = QString());

// The desktop's light or dark preference as its settings service states it: true dark, false
// light, nothing when no service answers or it states no preference. `busAddress` empty: the
// user's session bus; tests pass a bus of their own.
std::optional<bool> desktopPrefersDark(const QString& busAddress = QString());

// True when the desktop asks applications for a dark look: the settings service's answer,
// else the toolkit's stored choice.
bool prefersDarkTheme();

class AppearanceListener;

// Reports, on the thread that made it, each change of the desktop's light or dark preference
// while the program runs. Watches nothing when there is no settings service.
class AppearanceWatcher : public QObject {
    Q_OBJECT
public:
    explicit AppearanceWatcher(QObject* parent = nullptr, const QString& busAddress = QString());
    ~AppearanceWatcher() override;
    bool isWatching() const;

signals:
    // `dark`: the preference now in force (the toolkit's when the desktop states none).
    void preferenceChanged(bool dark);

private:
    std::unique_ptr<AppearanceListener> listener;
};

} // namespace platform
