/* The embedding interface of Quorvenda.so: an application creates one handle, which either holds
 * an engine in the caller's process (the caller pulls audio blocks) or links to an engine that
 * runs in another process of the same user. Code, labels, values, data and MIDI go to the engine
 * as events; its output lines come back into an inbox the caller polls.
 *
 * Results: 1 done, 2 busy (a lock was not had within 1000 ms), 3 the handle is not the one
 * created last, 4 the payload is too long, 0 failure. No call throws. C99. */
#ifndef QUORVENDA_H
#define QUORVENDA_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct QuorvendaHandle QuorvendaHandle;

/* Returns a + b; takes no lock. */
int QuorvendaCheck(int a, int b);
/* live 0: an engine in this process; otherwise a link to the engine of another process. Null
 * when the handle cannot be built or the interface stayed busy for 1000 ms. */
QuorvendaHandle* QuorvendaCreate(int live);
/* Destroys a handle made by QuorvendaCreate; anything else (null, destroyed before) is ignored. */
void QuorvendaDestroy(QuorvendaHandle* handle);
/* Loads a song into the handle's engine: 2 loaded, 1 error or no engine, 0 failed. */
int QuorvendaOpen(QuorvendaHandle* handle, const char* path);
int QuorvendaConfig(QuorvendaHandle* handle, int sampleRate);
/* Starts pattern 0 at row 0. */
int QuorvendaPlay(QuorvendaHandle* handle);
/* Renders `frames` into `buffer`, interleaved with `channels` floats per frame (the engine's
 * channels first, any further ones zeroed); 1 when a block was rendered, else 0. */
int QuorvendaProcess(QuorvendaHandle* handle, float* buffer, int frames, int channels);
/* Takes the oldest inbox message into `buffer` (terminated): 1; 0 none; 4 it does not fit
 * `size` (it stays). */
int QuorvendaReceive(QuorvendaHandle* handle, char* buffer, int size);
int QuorvendaCode(QuorvendaHandle* handle, const char* code);
int QuorvendaRun(QuorvendaHandle* handle, const char* label);
int QuorvendaSet(QuorvendaHandle* handle, const char* name, float value);
int QuorvendaData(QuorvendaHandle* handle, const char* name, const void* bytes, int count);
int QuorvendaMIDI(QuorvendaHandle* handle, int status, int data1, int data2);
/* Sends a ping; the answer "pong" arrives in the inbox. */
int QuorvendaTest(QuorvendaHandle* handle);

#ifdef __cplusplus
}
#endif

#endif
