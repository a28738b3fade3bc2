#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

// Power supplies as the system shows them under <root>/sys/class/power_supply: a folder per
// supply, a file per attribute holding its value and a line break.
struct Supply {
    QString name;
    std::vector<std::pair<QString, QString>> files;
};

inline void writeSupplies(const QString& root, const std::vector<Supply>& supplies) {
    const QString base = root + "/sys/class/power_supply/";
    ASSERT_TRUE(QDir().mkpath(base));
    for (const Supply& supply : supplies) {
        ASSERT_TRUE(QDir().mkpath(base + supply.name));
        for (const auto& [file, text] : supply.files) {
            QFile out(base + supply.name + "/" + file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(text.toUtf8() + "\n");
        }
    }
}
