// The ZIP archive of a folder as "/compressFiles" builds it (the same composeZip and archive
// layer), against Info-ZIP's `zip -6 -r -q` of the same folder, in rounds that run the two back
// to back. The folder: 2000 files, about 500 MB in all, of mixed sizes, half of them text-like
// (compressible), half random. Both read the folder from the page cache after a first warm-up
// pass. `make bench` runs it; `--rounds n` sets the rounds (default 3).
#include "bench/Report.h"
#include "bench/Rounds.h"
#include "bench/Workspace.h"
#include "web/WebFiles.h"
#include "web/ZipArchive.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFiles = 2000;
constexpr qint64 kTotal = 500LL * 1000 * 1000;
constexpr int kFolders = 40;
constexpr int kDefaultRounds = 3;
constexpr int kMaxRounds = 50;
constexpr int kZipMs = 10 * 60 * 1000;
constexpr double kTarget = 1.0;

void require(bool ok, const QString& what) {
    if (!ok)
        throw std::runtime_error(what.toStdString());
}

double secondsSince(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e9;
}

// Sizes spread over four orders of magnitude (log-uniform from 1 KB), scaled to the total.
std::vector<qint64> fileSizes(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> exponent(3.0, 7.0);
    std::vector<double> raw(kFiles);
    double sum = 0;
    for (double& r : raw)
        sum += r = std::pow(10.0, exponent(rng));
    std::vector<qint64> sizes;
    for (double r : raw)
        sizes.push_back(std::max<qint64>(1, qint64(r / sum * double(kTotal))));
    return sizes;
}

// Log lines and prose from a small vocabulary with numbers in between: deflate gets 3 to 5
// times smaller, as with real documents and sources.
QByteArray textLike(qint64 size, std::mt19937_64& rng) {
    static const char* words[] = {
        "the ",     "archive ", "folder ",  "of ",    "and ",    "picture ", "upload ",
        "browser ", "entry ",   "deflate ", "level ", "size ",   "time ",    "error ",
        "request ", "answer ",  "path ",    "name ",  "device ", "message ", "token "};
    QByteArray out;
    out.reserve(size + 32);
    while (out.size() < size) {
        const quint64 r = rng();
        if (r % 7 == 0)
            out += QByteArray::number(qulonglong(r >> 20) % 100000) + " ";
        else
            out += words[(r >> 8) % (sizeof words / sizeof *words)];
        if (r % 13 == 0)
            out += "\n";
    }
    out.truncate(size);
    return out;
}

QByteArray randomLike(qint64 size, std::mt19937_64& rng) {
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; i += 8) {
        const quint64 w = rng();
        std::memcpy(out.data() + i, &w, size_t(std::min<qint64>(8, size - i)));
    }
    return out;
}

// The folder to pack; its total size in bytes.
qint64 writeFolder(const QString& root) {
    std::mt19937_64 rng(20240501);
    const std::vector<qint64> sizes = fileSizes(rng);
    qint64 total = 0;
    for (int i = 0; i < kFiles; ++i) {
        const QString folder = QString("%1/part%2").arg(root).arg(i % kFolders, 2, 10, QChar('0'));
        require(QDir().mkpath(folder), "cannot create " + folder);
        const bool text = i % 2 == 0;
        QFile f(QString("%1/file%2.%3")
                    .arg(folder)
                    .arg(i, 4, 10, QChar('0'))
                    .arg(text ? "txt" : "bin"));
        const QByteArray bytes =
            text ? textLike(sizes[size_t(i)], rng) : randomLike(sizes[size_t(i)], rng);
        require(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size(),
                "cannot write " + f.fileName());
        total += bytes.size();
    }
    ::sync(); // write-back must not run into the first timed round
    return total;
}

// The route's own code: a new archive, composeZip of the folder under its parent, close.
double ourArchive(const QString& folder, const QString& out) {
    QFile::remove(out);
    QElapsedTimer clock;
    clock.start();
    {
        ZipArchive zip(zip_open(QFile::encodeName(out).constData(), 6, 'w'));
        require(bool(zip), "cannot create " + out);
        require(WebFiles::composeZip(zip.get(), QFileInfo(folder).absolutePath(), folder),
                "composeZip failed");
    }
    return secondsSince(clock);
}

double infoZip(const QString& folder, const QString& out) {
    QFile::remove(out);
    QProcess zip;
    zip.setWorkingDirectory(QFileInfo(folder).absolutePath());
    QElapsedTimer clock;
    clock.start();
    zip.start("zip", {"-6", "-r", "-q", out, QFileInfo(folder).fileName()});
    require(zip.waitForFinished(kZipMs) && zip.exitStatus() == QProcess::NormalExit &&
                zip.exitCode() == 0,
            "zip failed: " + QString::fromLocal8Bit(zip.readAllStandardError()));
    return secondsSince(clock);
}

// Names and sizes as Python's zipfile reads them, one line per entry, sorted; file entries
// only (Info-ZIP adds one for each folder).
QByteArray contents(const QString& archive) {
    QProcess py;
    py.start("/usr/bin/python3",
             {"-c",
              "import sys, zipfile\n"
              "z = zipfile.ZipFile(sys.argv[1])\n"
              "print('\\n'.join(sorted('%s %d %08x' % (i.filename, i.file_size, i.CRC)"
              " for i in z.infolist() if not i.is_dir())))",
              archive});
    require(py.waitForFinished(kZipMs) && py.exitCode() == 0, "python cannot read " + archive);
    return py.readAllStandardOutput();
}

QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / 1e6, 'f', 1) + " MB";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({"rounds", "Rounds per figure.", "n", QString::number(kDefaultRounds)});
    options.process(app);
    const int rounds = std::clamp(options.value("rounds").toInt(), 1, kMaxRounds);

    Report report;
    try {
        Workspace space(3 * kTotal);
        const QString folder = space.path("folder");
        const QString ours = space.path("ours.zip");
        const QString theirs = space.path("infozip.zip");
        const qint64 total = writeFolder(folder);
        report.note(QString("zip bench: %1 files, %2 (half text-like, half random), %3 rounds")
                        .arg(kFiles)
                        .arg(megabytes(total))
                        .arg(rounds));

        // Warm-up: both read the folder once, so every round reads it from the page cache.
        ourArchive(folder, ours);
        infoZip(folder, theirs);
        require(contents(ours) == contents(theirs), "the two archives hold different files");
        report.figure("archive size, composeZip", megabytes(QFileInfo(ours).size()));
        report.figure("archive size, zip -6", megabytes(QFileInfo(theirs).size()));

        const std::vector<Samples> seconds =
            interleaved(rounds, {[&] { return ourArchive(folder, ours); },
                                 [&] { return infoZip(folder, theirs); }});
        report.figure("composeZip (the route's code)", Report::throughput(total, seconds[0]));
        report.figure("Info-ZIP zip -6 -r -q", Report::throughput(total, seconds[1]));
        // Throughput ours / theirs = their seconds / ours, round by round.
        const Samples ratios = seconds[1].over(seconds[0]);
        report.judged("composeZip vs zip -6, throughput", Report::ratios(ratios),
                      ratios.median() >= kTarget, ">= " + Report::ratio(kTarget));
        report.note("  each round: " + Report::eachRound(ratios));
    } catch (const std::exception& e) {
        report.judged("zip bench", QString::fromLocal8Bit(e.what()), false, "a completed run");
    }
    report.summary();
    return 0;
}
