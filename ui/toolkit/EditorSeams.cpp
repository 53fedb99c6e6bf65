/*
 * Keeps one timer service for the whole process, which timers register with and leave, and
 * supplies the default bodies for submenus, message boxes and help.
 */
#include "ui/toolkit/EditorSeams.h"

#include "platform/Desktop.h"
#include "platform/SystemLog.h"

namespace TQ {

namespace {
TimerService*& currentService() {
    static TimerService* service = nullptr;
    return service;
}
}  // namespace

VSTMenu* VSTMenu::addSubmenu(const char* text, int flags, const Rect& frameRect) {
    // The entry owns the submenu by pointer, so the returned address holds when the vector grows.
    entries.push_back({text ? text : "", flags, 0, std::make_unique<VSTMenu>(frameRect)});
    return entries.back().submenu.get();
}

int VSTMainFrame::messageBox(const char* text, const char* caption, int type) {
    return TQ::messageBox(text, caption, type);
}

void VSTMainFrame::showHelp(const char* topic, int mode) {
    System::logLine(std::string("Help is not available yet: ") + (topic ? topic : "") + " (" + std::to_string(mode) +
                    ")");
}

TimerService* setTimerService(TimerService* service) {
    TimerService* previous = currentService();
    currentService() = service;
    return previous;
}

Timer::~Timer() { stop(); }

bool Timer::start(int milliseconds) {
    // A running timer leaves the service first, so a restart does not register it twice.
    stop();
    TimerService* service = currentService();
    running = service && service->start(this, milliseconds);
    return running;
}

void Timer::stop() {
    if (!running) return;
    running = false;
    if (TimerService* service = currentService()) service->stop(this);
}

int Timer::notify(void*, int message) {
    if (message != kTimerFired) return 0;
    // Stopping comes first so that onTimer may start the timer again.
    if (stopAfterFire) stop();
    onTimer();
    return 1;
}

}  // namespace TQ
