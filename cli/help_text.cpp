/*
 * Builds the --help text from the options the caller sorts under headings, in 80 columns with
 * descriptions starting at column 26. Wrapped breaks prose at spaces. The entry lambda puts an
 * option's names before its wrapped description. Headings come in value order, each listing its
 * options in the order given. Help and version, the FILE argument and the four exit statuses are
 * then added by hand.
 */
#include "cli/help_text.h"

#include <QStringList>

namespace zx::cli {
namespace {

// `text` broken into lines of at most `width` columns at spaces, each but the first indented
// by `indent`.
QString Wrapped(const QString& text, int indent, int width) {
    QString out, line;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
        // The width includes the indent. Trace: at indent 26, a 50-character line plus a
        // 4-character word needs 26 + 50 + 1 + 4 = 81 > 80, so it breaks. A word is never split,
        // and a word longer than the width stays whole on its line.
        if (!line.isEmpty() && indent + line.size() + 1 + word.size() > width) {
            out += line + '\n' + QString(indent, ' ');
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    return out + line;
}

}  // namespace

QString HelpText(const std::vector<GroupedOption>& options) {
    constexpr int kWidth = 80, kColumn = 26;
    const char* headings[] = {"What to draw", "Where it goes", "How it looks", "Output", "The run"};
    QString text = QStringLiteral("Usage: zandolex-cli [options] FILE...\n") +
                   Wrapped(
                       "Puts a text or picture watermark on every FILE and writes each "
                       "result into the output folder, named after its source with the "
                       "extension .jpg (PNG data). A folder among the FILEs stands for the files "
                       "directly inside it (with -r, for the pictures all the way down). An "
                       "option not given takes its value from --preset when one is given, else "
                       "the default shown with it: what the window does before its settings are "
                       "changed.",
                       0, kWidth) +
                   '\n';
    const auto entry = [&](const QString& names, const QString& description) {
        QString line = "  " + names;
        // Trace: "  -o, --output <dir>" is 20 characters, and 22 <= 26, so 6 spaces pad it to
        // column 26. Names of 25 or more characters put the description on the next line instead.
        // This keeps at least two spaces between names and description.
        line += line.size() + 2 <= kColumn ? QString(kColumn - line.size(), ' ')
                                           : '\n' + QString(kColumn, ' ');
        text += line + Wrapped(description, kColumn, kWidth) + '\n';
    };
    // The headings array is indexed by each heading value from kWhat to kRun, so its order must
    // follow those values.
    for (int h = kWhat; h <= kRun; ++h) {
        text += QStringLiteral("\n%1:\n").arg(QLatin1String(headings[h]));
        for (const GroupedOption& o : options) {
            if (o.heading != h) continue;
            QStringList names;
            for (const QString& name : o.option.names())
                names << (name.size() == 1 ? "-" : "--") + name;
            // Qt takes --x and --y as well as -x and -y; the long form is the documented one.
            if (names == QStringList{"-x"} || names == QStringList{"-y"}) names << "-" + names[0];
            QString shown = names.join(", ");
            if (!o.option.valueName().isEmpty()) shown += " <" + o.option.valueName() + ">";
            entry(shown, o.option.description());
        }
        // These two follow the grouped options under the last heading.
        if (h == kRun) {
            entry("-h, --help", "Show this help.");
            entry("-v, --version", "Show the version.");
        }
    }
    text += "\nArguments:\n";
    entry("FILE...",
          "Pictures, or folders of pictures; - reads one from standard input (with --output).");
    text += "\nExit status:\n";
    entry("0", "Every file was written or skipped.");
    entry("1", "Some files failed; the same run again would fail them again.");
    entry("2", "The command line is wrong.");
    entry("3",
          "Nothing could be done: no font for the face, an unusable watermark picture, or an "
          "output folder, file list or report that cannot be used. A retry may succeed once "
          "that is mended. With --summarize: a report has no summary line at its end.");
    return text;
}

}  // namespace zx::cli
