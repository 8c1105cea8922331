#pragma once
// zandolex-cli --help: each option under its heading, laid out as Qt's parser lays out help,
// so that help2man and the shells' completions read it as they read any program's help.

#include <QCommandLineOption>
#include <QString>
#include <vector>

namespace zx::cli {

enum Heading { kWhat, kWhere, kLook, kOutput, kRun };

struct GroupedOption {
    Heading heading;
    QCommandLineOption option;
};

// The whole help for `options`, in the order given under each heading, with the exit
// statuses at its end.
QString HelpText(const std::vector<GroupedOption>& options);

}  // namespace zx::cli
