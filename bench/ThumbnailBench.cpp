// Thumbnails of camera-sized pictures as "/imageload/*" makes them (decode, scale to fit
// 200 × 200, JPEG at quality 100), set against ImageMagick's `convert -thumbnail 200x200` of
// the same files in the same run. Both make one thumbnail at a time on one thread: ImageMagick
// is held to one thread too. `make bench` runs it; no network, no root needed.
#include "bench/Report.h"
#include "bench/Rounds.h"
#include "web/MediaLibrary.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr int kPictures = 100;
constexpr QSize kPictureSize(4000, 3000);
// What both sides must produce: 4000 x 3000 fitted into 200 x 200 scales by 200 / 4000 = 0.05, and
// 3000 * 0.05 = 150. Changing kPictureSize means working this out again.
constexpr QSize kThumbnailSize(200, 150);
constexpr int kDefaultRounds = 3;
constexpr int kMaxRounds = 20;
// The limit for one convert process, that is for one picture and not for a round.
constexpr int kConvertMs = 60000;
constexpr double kTarget = 1.0; // no slower than ImageMagick

// Thrown from a timed step, this passes through interleaved to the catch in main and ends the run
// with no summary. It must not be called inside a writer thread, where an uncaught exception
// terminates the process.
void require(bool ok, const QString& what) {
    if (!ok)
        throw std::runtime_error(what.toStdString());
}

// A photograph's worth of structure: a sky-like gradient, shapes of many colours and sensor
// noise, so that JPEG has real work both ways. Each picture is different.
QImage picture(int seed) {
    // A fixed seed makes the same picture on each run. The product wraps at 32 bits, and the odd
    // multiplier keeps different seeds different.
    QRandomGenerator random(quint32(seed) * 2654435761u + 1);
    const auto colour = [&] {
        return QColor(random.bounded(256), random.bounded(256), random.bounded(256));
    };
    // Format_RGB32 holds each pixel as one 32-bit QRgb, which the cast in the noise loop below
    // relies on.
    QImage image(kPictureSize, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, random.bounded(kPictureSize.width()), kPictureSize.height());
    sky.setColorAt(0, colour());
    sky.setColorAt(1, colour());
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 60; ++i) {
        QColor c = colour();
        c.setAlpha(80 + random.bounded(176));
        painter.setBrush(c);
        // Widths run from 50 to 1549 and heights from 50 to 1249. Centres lie inside the picture,
        // so an ellipse may hang over its edge.
        const int w = 50 + random.bounded(1500), h = 50 + random.bounded(1200);
        painter.drawEllipse(random.bounded(kPictureSize.width()) - w / 2,
                            random.bounded(kPictureSize.height()) - h / 2, w, h);
    }
    // Painting has to be over before the pixels are changed directly through scanLine.
    painter.end();
    // A xorshift state of zero would stay zero for good, so the lowest bit is set. Seeds 2 and 3
    // therefore share their noise and differ by gradient and shapes.
    quint32 state = quint32(seed) | 1u;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The low four bits, 0 to 15, become -8 to 7. All three channels shift by the same
            // amount, so the noise changes brightness; the clamp turns a red of 3 with n = -8 into
            // 0, not a wrapped value.
            const int n = int(state & 15) - 8;
            const QRgb p = line[x];
            line[x] = qRgb(qBound(0, qRed(p) + n, 255), qBound(0, qGreen(p) + n, 255),
                           qBound(0, qBlue(p) + n, 255));
        }
    }
    return image;
}

// Writes the pictures as camera-quality JPEG files, several at a time; their paths.
QStringList writePictures(const QString& dir) {
    QStringList paths;
    for (int i = 0; i < kPictures; ++i)
        paths << QString("%1/photo-%2.jpg").arg(dir).arg(i, 3, 10, QChar('0'));
    // hardware_concurrency may report 0, and the maximum still leaves one writer. With 16 hardware
    // threads there are 5 writers.
    const int threads = int(std::max(1u, std::thread::hardware_concurrency() / 3));
    std::vector<std::jthread> writers;
    // char rather than bool: vector<bool> packs its flags into shared words, so writers setting
    // neighbouring flags would race.
    std::vector<char> ok(size_t(kPictures), 0);
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            // Each writer takes every threads-th picture from its own number, so no index is
            // shared and no lock is needed: of 5 writers, number 2 does 2, 7, 12 and so on.
            for (int i = t; i < kPictures; i += threads)
                ok[size_t(i)] = picture(i).save(paths[i], "JPG", 90);
        });
    // Destroying the jthreads joins them, so this must come before ok is read.
    writers.clear();
    for (int i = 0; i < kPictures; ++i)
        require(ok[size_t(i)], "could not write " + paths[i]);
    return paths;
}

double secondsSince(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e9;
}

// The route's work for every picture, one after another.
double thumbnails(const QStringList& paths) {
    QElapsedTimer clock;
    clock.start();
    for (const QString& path : paths) {
        const QImage thumbnail = ThumbnailUtil::getThumnail(path, 200, 200);
        // Checks that the work timed was the work meant; a null image from a failed decode would
        // also fail here.
        require(thumbnail.size() == kThumbnailSize, "wrong thumbnail of " + path);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        require(buffer.open(QIODevice::WriteOnly) && thumbnail.save(&buffer, "JPG", 100),
                "could not encode the thumbnail of " + path);
    }
    return secondsSince(clock);
}

// ImageMagick's own program, not a wrapper that may stand in front of it on the PATH.
QString convertProgram() {
    for (const char* name : {"convert-im6.q16", "convert"}) {
        // Given an explicit folder, findExecutable looks only there and ignores the PATH. The
        // first name found wins.
        const QString found = QStandardPaths::findExecutable(name, {"/usr/bin"});
        if (!found.isEmpty())
            return found;
    }
    throw std::runtime_error("ImageMagick's convert is missing: run scripts/install-deps.sh");
}

// One convert per picture, one at a time, the thumbnail written as JPEG to its standard output.
double imageMagick(const QString& convert, const QStringList& paths,
                   const QStringList& extra = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MAGICK_THREAD_LIMIT", "1");
    QElapsedTimer clock;
    clock.start();
    for (const QString& path : paths) {
        QProcess p;
        p.setProcessEnvironment(env);
        // The extra options stand before the path because convert applies a jpeg:size define while
        // reading the input; after the path it would come too late.
        p.start(convert,
                extra + QStringList{path, "-thumbnail", "200x200", "-quality", "100", "jpg:-"});
        // Covers a process that never started, ran past the limit, crashed or exited with an
        // error.
        require(p.waitForFinished(kConvertMs) && p.exitStatus() == QProcess::NormalExit &&
                    p.exitCode() == 0,
                "convert failed on " + path + ": " +
                    QString::fromLocal8Bit(p.readAllStandardError()));
        // Reading the result back falls within the timed span, as does starting a process for each
        // picture.
        require(QImage::fromData(p.readAllStandardOutput(), "JPG").size() == kThumbnailSize,
                "wrong thumbnail from convert of " + path);
    }
    return secondsSince(clock);
}

QString perPicture(const Samples& seconds) {
    // The samples are seconds for a whole round of kPictures: a median of 5 s gives 5 * 1000 / 100
    // = 50.0 ms.
    return QString::number(seconds.median() * 1000 / kPictures, 'f', 1) + " ms a picture";
}

} // namespace

int main(int argc, char** argv) {
    // Must be set before QGuiApplication is constructed, which loads the platform plugin;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"rounds", "rounds of both (default 3)", "n"});
    parser.process(app);
    // toInt gives 0 for text that is no number, so the range check below turns that away too.
    const int rounds = parser.isSet("rounds") ? parser.value("rounds").toInt() : kDefaultRounds;
    try {
        require(rounds >= 1 && rounds <= kMaxRounds, "--rounds must be 1 to 20");
        const QString convert = convertProgram();
        // Removes the folder and its pictures when the try block is left, by an exception as well,
        // so it has to outlive the timed rounds.
        QTemporaryDir dir;
        require(dir.isValid(), "no temporary folder");
        Report report;
        report.note(QString("thumbnail bench: %1 JPEG pictures of %2 x %3, thumbnails to fit "
                            "200 x 200, one at a time on one thread, %4 rounds")
                        .arg(kPictures)
                        .arg(kPictureSize.width())
                        .arg(kPictureSize.height())
                        .arg(rounds));
        const QStringList paths = writePictures(dir.path());
        qint64 bytes = 0;
        for (const QString& path : paths)
            bytes += QFileInfo(path).size();
        report.figure("pictures written (JPEG quality 90)",
                      QString::number(double(bytes) / kPictures / 1e6, 'f', 1) +
                          " MB a picture on average");
        // The results come back in the order of this list, whatever order a round ran in, so the
        // indexes 0, 1 and 2 below must follow any change here.
        const std::vector<Samples> seconds = interleaved(
            rounds, {[&] { return thumbnails(paths); }, [&] { return imageMagick(convert, paths); },
                     [&] {
                         // The hint lets the JPEG decoder deliver a reduced image instead of all
                         // 4000 x 3000 pixels. This variant is reported but not judged.
                         return imageMagick(convert, paths, {"-define", "jpeg:size=400x400"});
                     }});
        const Samples& ours = seconds[0];
        const Samples& magick = seconds[1];
        const Samples& hinted = seconds[2];
        report.figure("getThumnail + JPEG (quality 100)", perPicture(ours));
        report.figure("convert -thumbnail 200x200", perPicture(magick) + " (" + convert + ")");
        report.figure("convert, -define jpeg:size=400x400", perPicture(hinted));
        // Below 1 means less time than convert: 4 s against 5 s in the same round gives 0.80x.
        const Samples ratio = ours.over(magick);
        report.judged("time against convert", Report::ratios(ratio), ratio.median() <= kTarget,
                      "<= " + Report::ratio(kTarget));
        report.figure("time against the hinted convert", Report::ratios(ours.over(hinted)));
        // A missed target still leads to exit code 0; only an exception gives 1.
        report.summary();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thumbnail bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
