// SPDX-License-Identifier: MIT
// How soon tessarine-assemble ends after SIGTERM when every open is slow, as on
// a network file system: each open through FileCalls waits 20 ms, so the 440
// frames alone take about nine seconds; SIGTERM comes 1.5 s into the run, and
// the time from the signal to the process's end is what is reported. A run
// that stops at the signal still finishes the open in progress: about one
// open's delay.
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "cli/assemble_command.h"
#include "platform/platform_error.h"
#include "platform/posix/file_calls.h"
#include "sample/sample_ship.h"

namespace {

constexpr auto openDelay = std::chrono::milliseconds(20);
constexpr auto signalAfter = std::chrono::milliseconds(1500);

struct Scratch {
    QTemporaryDir temp;
    QString frames;
};

Scratch& scratch() {
    static Scratch s = [] {
        Scratch made;
        made.frames = made.temp.filePath(QStringLiteral("frames"));
        try {
            SampleShip::writeSet(made.frames);
        } catch (const PlatformError& e) {
            std::fprintf(stderr, "cannot write the sample set: %s\n", qPrintable(e.message()));
            std::exit(1);
        }
        return made;
    }();
    return s;
}

FileCalls slowOpens() {
    FileCalls calls = FileCalls::system;
    calls.openat = [](int folder, const char* path, int flags, mode_t mode) {
        std::this_thread::sleep_for(openDelay);
        return FileCalls::system.openat(folder, path, flags, mode);
    };
    return calls;
}

void BM_SignalToExitWithSlowOpens(benchmark::State& state) {
    Scratch& s = scratch();
    QByteArray frames = s.frames.toLocal8Bit();
    QByteArray flat = s.temp.filePath(QStringLiteral("flat.bmp")).toLocal8Bit();
    QByteArray tilt = s.temp.filePath(QStringLiteral("tilt.bmp")).toLocal8Bit();
    char name[] = "tessarine-assemble";
    char* argv[] = {name, frames.data(), flat.data(), tilt.data(), nullptr};
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid < 0) {
            state.SkipWithError("cannot fork");
            break;
        }
        if (pid == 0) {
            const FileCalls::Replacement slow(slowOpens());
            ::_exit(AssembleCommand::runProgram(4, argv));
        }
        std::this_thread::sleep_for(signalAfter);
        const auto sent = std::chrono::steady_clock::now();
        kill(pid, SIGTERM);
        int status = 0;
        while (waitpid(pid, &status, 0) < 0) {
        }
        const auto ended = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(ended - sent).count());
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) {
            state.SkipWithError("the run did not end by the signal");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_SignalToExitWithSlowOpens)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
