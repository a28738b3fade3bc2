#pragma once

#include "base/Config.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

// Puts the global `config` back as it was when the guard was made: every persisted field (the
// key table), the runtime fields, and which file the settings store is open on. Only fields
// that differ are written back, so a guard may end while service threads still read the rest.
class ConfigGuard {
public:
    ConfigGuard() : configDir(config.configDir), settingsFile(openStore()) {
        for (const Config::Key& key : Config::keys())
            values.push_back(key.get(config));
    }
    ~ConfigGuard() { restore(); }
    ConfigGuard(const ConfigGuard&) = delete;
    ConfigGuard& operator=(const ConfigGuard&) = delete;

private:
    static QString openStore() { return config.settings ? config.settings->fileName() : QString(); }
    template <class Field, class T> static void putBack(Field& field, const T& saved) {
        if (!(field == saved))
            field = saved;
    }
    void restore() const {
        const auto keys = Config::keys();
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i].get(config) != values[i])
                keys[i].set(config, values[i]);
        putBack(config.configDir, configDir);
        if (openStore() == settingsFile)
            return;
        config.settings.reset();
        if (!settingsFile.isEmpty())
            config.settings = std::make_unique<QSettings>(settingsFile, QSettings::IniFormat);
    }

    std::vector<QVariant> values; // in the order of Config::keys()
    QString configDir;
    QString settingsFile;
};

// Undoes what a test changed in `config` when it ends, and what a suite's set-up changed when
// the suite ends, so that no test depends on the ones before it. TestMain installs one.
class ConfigRestorer : public ::testing::EmptyTestEventListener {
public:
    void OnTestSuiteStart(const ::testing::TestSuite&) override { suite.emplace(); }
    void OnTestStart(const ::testing::TestInfo&) override { test.emplace(); }
    void OnTestEnd(const ::testing::TestInfo&) override { test.reset(); }
    void OnTestSuiteEnd(const ::testing::TestSuite&) override { suite.reset(); }

private:
    std::optional<ConfigGuard> suite, test;
};
