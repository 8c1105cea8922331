/*
 * Turns each file's outcome into one compact JSON line and writes it to a report file or to
 * standard output. PutPath and PathFrom work as a pair: PutPath stores a path as text, plus an
 * exact base64 copy when the text alone could lose bytes, and PathFrom prefers that copy when
 * reading back. ToJson builds a file's line and Summary builds the closing line, and both go
 * through Line. Open has to succeed before anything is written, because Line does nothing while no
 * file is set.
 */
#include "cli/report.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <cerrno>

#include "batch/reason_words.h"
#include "batch/whole_file.h"

namespace zx::cli {

void PutPath(QJsonObject& object, const QString& key, const Utf8Text& path) {
    // ConvertInitialBom keeps a name's leading U+FEFF, which is part of the name.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    // Each byte that is not UTF-8 decodes to U+FFFD and sets hasError, which the check below
    // relies on to add the exact copy.
    const QString text = decoder(QByteArrayView(path.data(), static_cast<qsizetype>(path.size())));
    object.insert(key, text);
    // Some JSON readers (Qt's among them) drop a U+FEFF even inside a string.
    if (decoder.hasError() || text.contains(QChar(0xFEFF))) {
        const QByteArray bytes(path.data(), static_cast<qsizetype>(path.size()));
        // Base64 output is plain ASCII, so Latin-1 turns it into a QString unchanged.
        object.insert(key + "_base64", QString::fromLatin1(bytes.toBase64()));
    }
}

Utf8Text PathFrom(const QJsonObject& object, const QString& key) {
    const QJsonValue exact = object.value(key + "_base64");
    // The base64 copy wins over the text, which may hold U+FFFD in place of the real bytes.
    if (exact.isString()) return QByteArray::fromBase64(exact.toString().toLatin1()).toStdString();
    return object.value(key).toString().toStdString();
}

QJsonObject ToJson(const FileRecord& record) {
    QJsonObject line;
    PutPath(line, "source", record.source);
    // An empty output becomes JSON null, so a reader can tell a file with no output name from one
    // that has a name.
    if (record.output.empty())
        line.insert("output", QJsonValue::Null);
    else
        PutPath(line, "output", record.output);
    line.insert("status", record.status);
    line.insert("reason", QString::fromStdString(record.reason));
    // Unset width, height, bytes and frames are written as null instead of being left out.
    const auto optional = [](const auto& value) {
        return value ? QJsonValue(static_cast<qint64>(*value)) : QJsonValue(QJsonValue::Null);
    };
    line.insert("width", optional(record.width));
    line.insert("height", optional(record.height));
    line.insert("bytes", optional(record.bytes));
    line.insert("frames", optional(record.frames));
    line.insert("milliseconds", static_cast<qint64>(record.milliseconds));
    if (record.text)
        line.insert("text", QString::fromUtf8(record.text->data(),
                                              static_cast<qsizetype>(record.text->size())));
    return line;
}

ReportWriter::~ReportWriter() {
    // Standard output is never closed, since ownsFile_ is set only after a successful fopen.
    if (ownsFile_) std::fclose(file_);
}

Utf8Text ReportWriter::Open(const Utf8Text& path, bool append) {
    if (path == "-") {
        file_ = stdout;
        return {};
    }
    // The trailing "e" asks glibc to open the file close-on-exec.
    file_ = std::fopen(path.c_str(), append ? "ae" : "we");
    if (file_ == nullptr) return SystemReason(errno);
    ownsFile_ = true;
    return {};
}

void ReportWriter::Line(const QJsonObject& object) {
    if (file_ == nullptr) return;
    // Compact keeps the whole object on one line, and the added newline ends it.
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.data(), 1, static_cast<std::size_t>(line.size()), file_);
    std::fflush(file_);
}

void ReportWriter::Write(const FileRecord& record) {
    Line(ToJson(record));
}

void ReportWriter::Summary(const RunCounts& counts, int exitStatus, std::int64_t milliseconds,
                           const Utf8Text& reason) {
    QJsonObject line;
    line.insert("summary", true);
    line.insert("files", static_cast<qint64>(counts.files));
    line.insert("written", static_cast<qint64>(counts.written));
    line.insert("skipped", static_cast<qint64>(counts.skipped));
    line.insert("failed", static_cast<qint64>(counts.failed));
    line.insert("exit_status", exitStatus);
    line.insert("milliseconds", static_cast<qint64>(milliseconds));
    line.insert("reason", QString::fromStdString(reason));
    Line(line);
}

}  // namespace zx::cli
