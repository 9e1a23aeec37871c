// SPDX-License-Identifier: MIT
#pragma once

// Descriptors 0, 1 and 2 as a program may find them: a launcher or a cron job
// can start it with any of them closed, and the next file it opens (a socket,
// a sheet) would then be taken for standard input, output or error. Every
// program calls openMissing() first thing, before it opens anything.
class StandardDescriptors {
public:
    // Opens nullDevice on each of 0–2 that is closed, in the contrary mode
    // (write-only for standard input, read-only for standard output and error,
    // as gnulib's stdopen does), so that reading or writing a stream that was
    // closed still fails as it would have, but no other file can take its
    // place. Returns false when one cannot be opened; the caller then ends at
    // once with exitStatus, since it cannot even say why.
    static bool openMissing(const char* nullDevice = "/dev/null");

    // The status a program ends with when openMissing() fails: the system
    // failed, not the input nor an output.
    static constexpr int exitStatus = 4;
};
