#pragma once
// The program's entry: instance guard, catalogues, settings, log, PGP
// environment, signals, the main window, and the shut-down that decides the
// exit code.

#include <chrono>

int quorvaneMain(int argc, char** argv);

// Prepares the environment pgp needs when signing or a PGP list is in use;
// without a PGP user or PGPPATH it logs an error, sets bit 0x80, and turns
// signing and the PGP lists off for this run (config::switchPgpOff: the
// profile keeps them).
void setupPgpEnvironment();

// True when the arguments ask for a batch run (IN or OUT).
bool isBatchStart(int argc, char** argv);

// The error bits of the directions a batch command line asks for (IN: mail
// and news import, OUT: mail and news export, narrowed by -M and -N).
int batchDirectionBits(int argc, char** argv);

// How long a second batch run waits for a running one to end.
inline constexpr std::chrono::minutes batchWaitLimit{120};
