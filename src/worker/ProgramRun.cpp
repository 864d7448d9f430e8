// Stub: replaced by the programming run.
#include "worker/KorvaneThread.h"

int CKorvaneThread::ProgramFromBootloader() { return 0; }
int CKorvaneThread::ProgramFromApplication() { return 0; }
