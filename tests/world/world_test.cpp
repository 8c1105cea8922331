// Other projects' own test pictures, each marked invisibly by the built program and compared
// with ImageMagick's reading of the same file: exact for lossless 8-bit pictures, within one
// level where more bits are rounded to 8, a mean difference of at most one level for lossy
// formats. The files where we differ on purpose are listed in differences.txt with what we
// do instead; a file ImageMagick cannot read is only required not to crash us.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace zx {
namespace {

const QString kCorpus = QStringLiteral(ZX_WORLD_DIR "/files");

// ImageMagick 6 under its own name: a plain `convert` earlier in PATH may be something else.
QString ImageMagick() {
    for (const char* name : {"convert-im6.q16", "convert-im6.q16hdri", "magick"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty()) return path;
    }
    return {};
}

struct Reference {
    bool read = false;
    int depth = 8;
    QString format;  // ImageMagick's name for it
    QImage pixels;   // straight ARGB32, upright
};

// The first frame as ImageMagick reads it, turned upright by its orientation.
Reference ReadWithImageMagick(const QString& tool, const QString& file, const QString& scratch) {
    Reference ref;
    QProcess p;
    // A PNG with gamma 1 would come out converted from linear light: the samples as stored.
    QStringList args{file.contains('[') ? file : file + "[0]"};
    if (file.endsWith(".png", Qt::CaseInsensitive) || file.endsWith(".png[0]"))
        args << "-set"
             << "colorspace"
             << "sRGB";
    args << "-auto-orient"
         << "-print"
         << "%w %h %z %m\\n"
         << "-depth"
         << "8"
         << "RGBA:" + scratch;
    p.start(tool, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return ref;
    const QStringList head = QString::fromUtf8(p.readAllStandardOutput()).split(' ');
    QFile raw(scratch);
    if (head.size() < 4 || !raw.open(QIODevice::ReadOnly)) return ref;
    const int w = head[0].toInt(), h = head[1].toInt();
    const QByteArray rgba = raw.readAll();
    if (w <= 0 || h <= 0 || rgba.size() != qsizetype{w} * h * 4) return ref;
    ref.depth = head[2].toInt();
    ref.format = head[3].trimmed();
    ref.pixels = QImage(w, h, QImage::Format_ARGB32);
    const auto* in = reinterpret_cast<const uchar*>(rgba.constData());
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(ref.pixels.scanLine(y));
        for (int x = 0; x < w; ++x, in += 4) row[x] = qRgba(in[0], in[1], in[2], in[3]);
    }
    ref.read = true;
    return ref;
}

struct Difference {
    int most = 0;
    double mean = 0;  // over every channel of every pixel
};

// Colour counts only where a pixel is not fully transparent: under alpha 0 it is invisible and
// decoders fill it differently.
Difference Compare(const QImage& ours, const QImage& theirs) {
    Difference d;
    double sum = 0;
    for (int y = 0; y < ours.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(ours.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(theirs.constScanLine(y));
        for (int x = 0; x < ours.width(); ++x) {
            const int alpha = std::abs(qAlpha(a[x]) - qAlpha(b[x]));
            int colour = 0;
            if (qAlpha(a[x]) != 0 || qAlpha(b[x]) != 0) {
                const int r = std::abs(qRed(a[x]) - qRed(b[x]));
                const int g = std::abs(qGreen(a[x]) - qGreen(b[x]));
                const int bl = std::abs(qBlue(a[x]) - qBlue(b[x]));
                colour = std::max({r, g, bl});
                sum += r + g + bl;
            }
            sum += alpha;
            d.most = std::max({d.most, colour, alpha});
        }
    }
    d.mean = sum / (4.0 * ours.width() * ours.height());
    return d;
}

// differences.txt: `PATH OUTCOME  why`, OUTCOME `refused` (we give no output), `near` (no
// channel more than one level off where an exact match is due), `differs`, or `like:OTHER`
// (matches ImageMagick's reading of OTHER, a file or a frame `FILE[N]`, instead).
std::map<QString, QString> DeliberateDifferences() {
    std::map<QString, QString> out;
    QFile f(QStringLiteral(ZX_WORLD_DIR "/differences.txt"));
    if (!f.open(QIODevice::ReadOnly)) return out;
    QTextStream in(&f);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
        if (parts.size() >= 2) out[parts[0]] = parts[1];
    }
    return out;
}

struct FileResult {
    QString path;  // relative to the corpus
    Reference ref;
    bool marked = false;
    QString reason;
    Difference diff;
    bool sizeMatches = false;
};

TEST(WorldCorpus, MarkedLikeImageMagickReadsThem) {
    const QString tool = ImageMagick();
    ASSERT_FALSE(tool.isEmpty()) << "ImageMagick 6 (package imagemagick) is needed";
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());

    // One run over the whole tree, as a user would mark a folder.
    const QString out = scratch.filePath("out");
    const QString report = scratch.filePath("report.jsonl");
    QProcess cli;
    cli.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    cli.start(ZX_CLI_PATH, {"--text", "x", "--alpha", "0", "--format", "png", "-r", "--name",
                            "{name}.{ext}", "--output-dir", out, "--report", report, kCorpus});
    ASSERT_TRUE(cli.waitForFinished(300000));
    ASSERT_EQ(cli.exitStatus(), QProcess::NormalExit) << "zandolex-cli crashed";
    const QByteArray chatter = cli.readAllStandardError();

    QMap<QString, FileResult> results;
    QFile lines(report);
    ASSERT_TRUE(lines.open(QIODevice::ReadOnly));
    const QDir corpus(kCorpus);
    while (!lines.atEnd()) {
        const QJsonObject o = QJsonDocument::fromJson(lines.readLine()).object();
        if (o.contains("summary")) continue;
        FileResult r;
        r.path = corpus.relativeFilePath(o["source"].toString());
        r.marked = o["status"].toString() == "written";
        r.reason = o["reason"].toString();
        if (r.marked) {
            const QImage ours =
                QImage(o["output"].toString()).convertToFormat(QImage::Format_ARGB32);
            r.marked = !ours.isNull();
            results[r.path] = r;
            results[r.path].ref.pixels = ours;  // ours for now; the reference replaces it below
        } else if (o["status"].toString() == "failed") {
            results[r.path] = r;
        }
    }

    // ImageMagick's readings, several at once.
    QList<QString> paths = results.keys();
    const auto deliberate = DeliberateDifferences();
    QMap<QString, QImage> ours;
    for (auto& r : results) ours[r.path] = r.ref.pixels;
    QAtomicInt counter = 0;
    const QList<Reference> refs = QtConcurrent::blockingMapped(paths, [&](const QString& p) {
        const QString raw =
            scratch.filePath(QString("ref%1.rgba").arg(counter.fetchAndAddOrdered(1)));
        // `like:OTHER`: the file should look like ImageMagick's reading of OTHER (the upright
        // picture where ImageMagick ignores an orientation, the frame we choose).
        const auto listed = deliberate.find(p);
        if (listed != deliberate.end() && listed->second.startsWith("like:")) {
            const QString other = listed->second.mid(5);
            const QString frame = other.contains('[') ? "" : "[0]";
            Reference ref = ReadWithImageMagick(tool, corpus.filePath(other) + frame, raw);
            // A lossy file is held to the lossy rule against the other file too.
            ref.format = p.endsWith(".jpg") ? "JPEG" : "like";
            return ref;
        }
        return ReadWithImageMagick(tool, corpus.filePath(p), raw);
    });

    std::map<QString, std::array<int, 4>> table;  // files, read by ImageMagick, marked, matching
    for (int i = 0; i < paths.size(); ++i) {
        FileResult& r = results[paths[i]];
        r.ref = refs[i];
        const QString kind = QFileInfo(r.path).path().section('/', 0, 0);
        auto& row = table[kind];
        ++row[0];
        const auto listed = deliberate.find(r.path);
        if (!r.ref.read) {
            if (listed != deliberate.end())
                ADD_FAILURE() << r.path.toStdString()
                              << " is listed but ImageMagick cannot read it";
            continue;
        }
        ++row[1];
        const QImage& mine = ours[r.path];
        if (r.marked) ++row[2];
        const bool lossy = r.ref.format == "JPEG" || r.ref.format == "WEBP" ||
                           r.ref.format == "HEIC" || r.ref.format == "AVIF";
        bool matches = false;
        if (r.marked && mine.size() == r.ref.pixels.size()) {
            r.diff = Compare(mine, r.ref.pixels);
            matches = lossy ? r.diff.mean <= 1.0 : r.diff.most <= (r.ref.depth > 8 ? 1 : 0);
        }
        if (matches) ++row[3];
        QString outcome = !r.marked ? "refused" : matches ? "matches" : "differs";
        if (outcome == "differs" && r.diff.most <= 1 && mine.size() == r.ref.pixels.size())
            outcome = "near";
        const QString expected = listed == deliberate.end() || listed->second.startsWith("like:")
                                     ? "matches"
                                     : listed->second;
        if (listed != deliberate.end())
            std::printf("listed: %s %s, most %d, mean %.3f\n", qPrintable(r.path),
                        qPrintable(outcome), r.diff.most, r.diff.mean);
        EXPECT_EQ(outcome.toStdString(), expected.toStdString())
            << r.path.toStdString() << ": " << r.reason.toStdString() << " size " << mine.width()
            << "x" << mine.height() << " vs " << r.ref.pixels.width() << "x"
            << r.ref.pixels.height() << ", most " << r.diff.most << ", mean " << r.diff.mean << " ("
            << r.ref.format.toStdString() << ", depth " << r.ref.depth << ")";
    }
    std::printf("%-8s %6s %10s %7s %9s\n", "kind", "files", "IM reads", "marked", "matching");
    for (const auto& [kind, row] : table)
        std::printf("%-8s %6d %10d %7d %9d\n", qPrintable(kind), row[0], row[1], row[2], row[3]);
    // Our own one line per failed file, and nothing from the libraries.
    for (const QByteArray& line : chatter.split('\n'))
        EXPECT_TRUE(line.isEmpty() || line.startsWith("zandolex-cli: ")) << line.toStdString();
}

}  // namespace
}  // namespace zx
