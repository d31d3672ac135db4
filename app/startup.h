#pragma once
// The program's entry: instance guard, catalogues, settings, log, PGP
// environment, signals, the main window, and the shut-down that decides the
// exit code.

int quorvaneMain(int argc, char** argv);

// Prepares the environment pgp needs when signing or a PGP list is in use;
// without a PGP user or PGPPATH it logs an error, sets bit 0x80, turns
// signing off and drops the PGP lists.
void setupPgpEnvironment();

// True when the arguments ask for a batch run (IN or OUT).
bool isBatchStart(int argc, char** argv);
