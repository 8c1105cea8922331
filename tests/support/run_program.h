#pragma once
// One way for the tests to run a program of ours and read what it said: the same offscreen
// platform, time limit and reading of exit, standard output and standard error everywhere.

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace zx::test {

struct ProgramRun {
    int exitCode = -1;  // -1 when the program did not end normally (a crash, the time limit)
    QByteArray out, err;
};

struct ProgramOptions {
    QString folder;    // working folder; "" for the test's own
    QByteArray input;  // written to standard input, which is then closed
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    int seconds = 120;
};

// Runs `program` with `args` under the offscreen platform and waits for it to end.
ProgramRun RunProgram(const QString& program, const QStringList& args,
                      const ProgramOptions& options = {});

// The build's zandolex-cli: ZX_CLI_UNDER_TEST when set (an older build, say), else `built`.
QString CliUnderTest(const char* built);

}  // namespace zx::test
