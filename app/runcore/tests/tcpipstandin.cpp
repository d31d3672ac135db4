// A stand-in for the TCP/IP transfer library, built once complete and once
// per entry point without that entry (QV_WITHOUT = its number). Each transfer
// returns its own number, so a test sees which slot got which entry.

#define ENTRY extern "C" __attribute__((visibility("default")))

extern "C" {
__attribute__((visibility("default"))) int standinInitCalls = 0;
__attribute__((visibility("default"))) int standinLast = 0;
}

#if QV_WITHOUT != 1
ENTRY int exportSMTPMail() { return 1; }
#endif
#if QV_WITHOUT != 2
ENTRY int exportNNTPNews(int bar) { return 2 + 100 * bar; }
#endif
#if QV_WITHOUT != 3
ENTRY int importPOP3Mail() { return 3; }
#endif
#if QV_WITHOUT != 4
ENTRY int importNNTPNews() { return 4; }
#endif
#if QV_WITHOUT != 5
ENTRY int initSockets() {
    ++standinInitCalls;
    return 5;
}
#endif
#if QV_WITHOUT != 6
ENTRY void getNewGroups(void*) { standinLast = 6; }
#endif
#if QV_WITHOUT != 7
ENTRY void getAllNewsgroups() { standinLast = 7; }
#endif
