/* A small audio-bus library for the bus interface's tests: once loaded it reaches the engine
 * library beside it (already loaded by the host), renders one block through it and records what
 * the output bus holds, at the offsets the interface fixes. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define BUS_EXPORT __attribute__((visibility("default")))

BUS_EXPORT int vaBUSAttachCount = 0;
BUS_EXPORT int vaBUSDetachCount = 0;
BUS_EXPORT int vaBUSPrepared = -1;
BUS_EXPORT int32_t vaBUSFrames = -1;
BUS_EXPORT uint8_t vaBUSFlags[4] = {0, 0, 0, 0}; /* channel cap, channel count, block ready, ready */
BUS_EXPORT void* vaBUSSetup = NULL;
BUS_EXPORT void* vaBUSSetupCall = NULL;
BUS_EXPORT const void* vaBUSAddress = NULL;

BUS_EXPORT int vaBUSAttach(void) {
    Dl_info self;
    char path[4096];
    char* slash;
    void* engine;
    int (*prepare)(unsigned);
    float* (*getBus)(int);
    void* (*getSetup)(void);
    const unsigned char* bus;
    ++vaBUSAttachCount;
    if (!dladdr((void*)&vaBUSAttach, &self) || !self.dli_fname) return -1;
    snprintf(path, sizeof path, "%s", self.dli_fname);
    slash = strrchr(path, '/');
    if (!slash) return -1;
    snprintf(slash + 1, sizeof path - (size_t)(slash + 1 - path), "Quorvenda.so");
    engine = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!engine) return -2;
    *(void**)&prepare = dlsym(engine, "TovanelPrepare");
    *(void**)&getBus = dlsym(engine, "TovanelGetBus");
    *(void**)&getSetup = dlsym(engine, "TovanelGetSetup");
    if (!prepare || !getBus || !getSetup) {
        dlclose(engine);
        return -3;
    }
    vaBUSPrepared = prepare(256);
    bus = (const unsigned char*)getBus(0);
    vaBUSAddress = bus;
    if (bus) {
        memcpy(&vaBUSFrames, bus + 131088, 4);
        vaBUSFlags[0] = bus[131093];
        vaBUSFlags[1] = bus[131094];
        vaBUSFlags[2] = bus[131096];
        vaBUSFlags[3] = bus[131098];
        memcpy(&vaBUSSetup, bus + 131080, sizeof vaBUSSetup);
    }
    vaBUSSetupCall = getSetup();
    dlclose(engine);
    return vaBUSPrepared == 1 ? 1 : 0;
}

BUS_EXPORT int vaBUSDetach(void) {
    ++vaBUSDetachCount;
    return 1;
}
