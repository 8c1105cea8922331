/*
 * Runs a program through QProcess with the caller's environment plus the offscreen Qt platform,
 * writes the input and closes standard input, waits up to the time limit, and gathers the exit
 * code and both output streams. Failing to start or finish is a non-fatal test failure, so the
 * caller still gets a ProgramRun.
 */
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace zx::test {

ProgramRun RunProgram(const QString& program, const QStringList& args,
                      const ProgramOptions& options) {
    QProcess process;
    QProcessEnvironment environment = options.environment;
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(environment);
    if (!options.folder.isEmpty()) process.setWorkingDirectory(options.folder);
    process.start(program, args);
    EXPECT_TRUE(process.waitForStarted()) << program.toStdString();
    if (!options.input.isEmpty()) process.write(options.input);
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(options.seconds * 1000);
    EXPECT_TRUE(ended) << program.toStdString() << " did not finish";
    if (!ended) process.kill();
    ProgramRun run;
    // A timeout or a crash both give -1, since exitCode means nothing then.
    run.exitCode = ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString CliUnderTest(const char* built) {
    return qEnvironmentVariable("ZX_CLI_UNDER_TEST", QString::fromUtf8(built));
}

}  // namespace zx::test
