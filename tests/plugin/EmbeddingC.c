/* The embedding interface as a C program meets it: linked to Quorvenda.so, in plain C99. */
#define _POSIX_C_SOURCE 200809L
#include "engine/core/include/quorvenda.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int failures = 0;

#define CHECK(condition)                                                        \
    do {                                                                        \
        if (!(condition)) {                                                     \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                         \
        }                                                                       \
    } while (0)

static void pause10ms(void) {
    struct timespec wait = {0, 10000000L};
    nanosleep(&wait, NULL);
}

/* Renders blocks until a message arrives in the inbox (up to a second); its result. */
static int receiveAfterBlocks(QuorvendaHandle* h, char* buffer, int size) {
    static float block[256 * 2];
    int result = 0;
    int i;
    for (i = 0; i < 100 && result == 0; ++i) {
        QuorvendaProcess(h, block, 256, 2);
        result = QuorvendaReceive(h, buffer, size);
        if (result == 0) pause10ms();
    }
    return result;
}

static char* repeated(char c, size_t n) {
    char* text = malloc(n + 1);
    memset(text, c, n);
    text[n] = 0;
    return text;
}

int main(void) {
    /* A socket folder of its own, so that parallel tests never meet. */
    char folder[] = "/tmp/qv-embed-XXXXXX";
    char message[64];
    char small[8];
    float canaried[256 * 3 + 4];
    QuorvendaHandle* h;
    QuorvendaHandle* second;
    char* text;
    int i;
    if (!mkdtemp(folder)) return 2;
    setenv("XDG_RUNTIME_DIR", folder, 1);

    CHECK(QuorvendaCheck(2, 3) == 5);
    h = QuorvendaCreate(0);
    CHECK(h != NULL);
    if (!h) return 1;
    CHECK(QuorvendaConfig(h, 48000) == 1);
    /* Rates no device runs at fail and leave the engine at 48 kHz. */
    CHECK(QuorvendaConfig(h, 0) == 0);
    CHECK(QuorvendaConfig(h, -48000) == 0);
    CHECK(QuorvendaConfig(h, 7999) == 0);
    CHECK(QuorvendaConfig(h, 768001) == 0);
    CHECK(QuorvendaConfig(h, 2147483647) == 0);

    /* A ping comes back as "pong"; a buffer too small leaves the message in the inbox. */
    CHECK(QuorvendaTest(h) == 1);
    CHECK(receiveAfterBlocks(h, small, 4) == 4);
    CHECK(QuorvendaReceive(h, small, 5) == 1);
    CHECK(strcmp(small, "pong") == 0);
    CHECK(QuorvendaReceive(h, small, 5) == 0);

    /* Code: 4095 characters and the terminator fill an event, one more does not fit. */
    text = repeated(' ', 4096);
    memcpy(text, "send(\"code\")", 12);
    CHECK(QuorvendaCode(h, text) == 4);
    text[4095] = 0;
    CHECK(QuorvendaCode(h, text) == 1);
    CHECK(receiveAfterBlocks(h, message, sizeof message) == 1);
    CHECK(strcmp(message, "code") == 0);
    free(text);

    /* Names of SET up to 4091 characters; DATA with a negative count is too long. */
    text = repeated('n', 4092);
    CHECK(QuorvendaSet(h, text, 1.0f) == 4);
    text[4091] = 0;
    CHECK(QuorvendaSet(h, text, 1.0f) == 1);
    free(text);
    CHECK(QuorvendaData(h, "[1:0]", "\x01\x02", -1) == 4);
    CHECK(QuorvendaData(h, "[1:0]", "\x01\x02", 2) == 1);
    CHECK(QuorvendaMIDI(h, 0x90, 60, 100) == 1);
    CHECK(QuorvendaRun(h, "nowhere") == 1);
    CHECK(QuorvendaPlay(h) == 1);

    /* Process fills frames x channels floats: the engine's two, the third zeroed, nothing more. */
    for (i = 0; i < 256 * 3 + 4; ++i) canaried[i] = 7.0f;
    CHECK(QuorvendaProcess(h, canaried, 256, 3) == 1);
    for (i = 0; i < 256; ++i) CHECK(canaried[i * 3 + 2] == 0.0f);
    for (i = 256 * 3; i < 256 * 3 + 4; ++i) CHECK(canaried[i] == 7.0f);
    CHECK(QuorvendaProcess(h, NULL, 256, 2) == 0);
    CHECK(QuorvendaProcess(h, canaried, -1, 2) == 0);
    CHECK(QuorvendaProcess(h, canaried, 256, -2) == 0);

    /* Receive writes the message and its terminator, nothing past them. */
    CHECK(QuorvendaTest(h) == 1);
    memset(message, '#', sizeof message);
    CHECK(receiveAfterBlocks(h, message, 5) == 1);
    CHECK(strcmp(message, "pong") == 0 && message[5] == '#');

    /* A second handle makes the first foreign. */
    second = QuorvendaCreate(0);
    CHECK(second != NULL);
    CHECK(QuorvendaCode(h, "x=1") == 3);
    CHECK(QuorvendaTest(h) == 0);
    CHECK(QuorvendaReceive(h, message, sizeof message) == 3);
    CHECK(QuorvendaProcess(h, canaried, 256, 2) == 0);
    CHECK(QuorvendaCode(second, "x=1") == 1);
    QuorvendaDestroy(second);
    CHECK(QuorvendaCode(h, "x=1") == 3); /* no handle is current after a destroy */
    QuorvendaDestroy(h);
    QuorvendaDestroy(h); /* destroyed twice: harmless */
    QuorvendaDestroy(NULL);

    /* A linked handle loads nothing. */
    h = QuorvendaCreate(1);
    CHECK(h != NULL);
    CHECK(QuorvendaOpen(h, "/nonexistent.zq") == 1);
    QuorvendaDestroy(h);

    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
