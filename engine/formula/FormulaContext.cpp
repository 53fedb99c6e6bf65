/*
 * Keeps the state one evaluation pass shares and the requests cell code leaves behind. A pass
 * starts with begin(), which detaches the song pointers and empties the string table; evaluation
 * then appends access pairs and queues actions or playback commands. A full action queue drops new
 * entries silently, whereas a full command ring raises a parser error. Action and access pair
 * storage is made at construction and reused, so emptying it only resets kinds and counts.
 */
#include "engine/formula/FormulaContext.h"

#include "engine/formula/BlockWork.h"
#include "engine/formula/CodeServices.h"
#include "engine/formula/DUVorudParser.h"
#include "engine/formula/MidiQueues.h"
#include "engine/formula/ParserError.h"

#include <algorithm>
#include <cstring>

namespace TQ {

namespace Formula {

Action::Action() : text_(std::make_unique<std::string>()), block_(std::make_unique<std::uint8_t[]>(kBlockSize)) {
    text_->reserve(kTextRoom);
}

// The old block bytes stay in place; the kind alone decides what text() and block() hand out.
void Action::clear() {
    text_->clear();
    kind_ = kEmpty;
}

void Action::setText(std::string_view text) {
    text_->assign(text);
    kind_ = kText;
}

void Action::setBlock(const std::uint8_t (&block)[kBlockSize]) {
    std::memcpy(block_.get(), block, kBlockSize);
    kind_ = kBlock;
}

void Action::copyFrom(const Action& other) {
    if (&other == this) return;
    if (other.kind_ == kText && other.text_) {
        setText(*other.text_);
    } else if (other.kind_ == kBlock && other.block_) {
        // setBlock() takes an array of exactly 12 bytes, which the heap pointer cannot bind to, so
        // the bytes pass through a local one.
        std::uint8_t copy[kBlockSize];
        std::memcpy(copy, other.block_.get(), kBlockSize);
        setBlock(copy);
    } else {
        clear();
    }
}

}  // namespace Formula

// The whole string table is zeroed here because clearStrings() later wipes only the used entries.
FormulaContext::FormulaContext() : accessPairs(std::make_unique<AccessPair[]>(kAccessPairs)) {
    std::memset(strings, 0, sizeof strings);
    std::fill(std::begin(variables), std::end(variables), 0.0);
    for (auto& c : commands) c = PlaybackCommand{};
    pendingPlay = Formula::noneValue();
}

FormulaContext& FormulaContext::current() {
    if (CodeServices* services = CodeServices::instance()) return services->codeContext();
    // Programs and tests that evaluate code without the shared services object.
    static FormulaContext own;
    return own;
}

MidiQueues& FormulaContext::midiQueues() const { return midi ? *midi : MidiQueues::instance(); }

Formula::BlockWork& FormulaContext::blockWork() const { return work ? *work : Formula::BlockWork::instance(); }

FormulaContext& FormulaContext::begin(Formula::DUVorudParser* parser, bool clearAccess) {
    FormulaContext& c = current();
    c.module = nullptr;
    c.playbackSlot = nullptr;
    c.slotTable = nullptr;
    c.pattern = nullptr;
    c.position = CellPosition{};
    c.passCounter = 0;
    c.clearStrings();
    if (clearAccess) c.accessCount = 0;
    c.accessRecording = true;
    c.midiQueues().beginPass();
    // The flag is what makes evaluateText() and evaluateCell() refuse nested calls, so begin()
    // must not run in the middle of an evaluation on the same parser.
    if (parser) parser->setBusy(false);
    return c;
}

// Variables, recorded access pairs and the module, slot and pattern pointers keep their values.
void FormulaContext::clear() {
    position = CellPosition{};
    clearStrings();
    passCounter = 0;
    for (auto& a : actions) a.clear();
    actionWrite = 0;
    actionCount = 0;
    accessRecording = true;
    pendingPlay = Formula::noneValue();
    commandRead = commandWrite = 0;
    cursor = CursorRequest{};
    selection = SelectionRequest{};
    view = ViewRequest{};
    zoom = -1.0f;
    score.reset();
    textAnimation = TextAnimation::None;
    textAnimationSeconds = 0;
    drawingObjects.fade(0);
}

void FormulaContext::clearStrings() {
    // Only the used entries hold bytes; the others are still zero from the last clear.
    const int used = std::clamp(stringCount, 0, kStrings);
    std::memset(strings, 0, static_cast<std::size_t>(used) * kStringSize);
    stringCount = 0;
}

void FormulaContext::recordAccess(std::uint32_t evaluating, std::uint32_t accessed) {
    recordAccess(evaluating, evaluating, accessed, accessed);
}

void FormulaContext::recordAccess(std::uint32_t evaluatingFirst, std::uint32_t evaluatingLast,
                                  std::uint32_t accessedFirst, std::uint32_t accessedLast) {
    if (!accessRecording || accessCount >= kAccessPairs) return;
    // Pairs stay in the order of the reads: evaluateCell() walks back from the newest to fill in a
    // member that was unknown.
    accessPairs[accessCount++] = {accessedFirst, accessedLast, evaluatingFirst, evaluatingLast};
}

FormulaContext::PlaybackCommand& FormulaContext::pushPlaybackCommand() {
    // Both indexes name the entry last written or read, so equal indexes mean empty and one entry
    // stays unused. With commandRead 0 and commandWrite 63, next wraps to 0 and the push fails
    // with 63 queued.
    const int next = (commandWrite + 1) % kCommandRing;
    if (next == commandRead) throw mu::ParserError("Too many playback commands queued.");
    commandWrite = next;
    commands[next] = PlaybackCommand{};
    return commands[next];
}

const FormulaContext::PlaybackCommand* FormulaContext::popPlaybackCommand() {
    if (commandRead == commandWrite) return nullptr;
    commandRead = (commandRead + 1) % kCommandRing;
    const PlaybackCommand& c = commands[commandRead];
    // An entry whose command was left at 0 is still consumed, so null does not prove the ring is
    // empty.
    return c.command != 0 ? &c : nullptr;
}

bool FormulaContext::takePendingPlay(std::uint64_t* payload) {
    if (!Formula::isAddress(pendingPlay)) return false;
    // Without a payload pointer this only peeks, and the request stays pending.
    if (payload) {
        *payload = Formula::payloadOf(pendingPlay) & 0xFFFFFFFFFFULL;
        pendingPlay = Formula::noneValue();
    }
    return true;
}

void FormulaContext::pushAction(const Formula::Action& action) {
    // Checking the count first keeps the wrapping write index from overwriting queued actions.
    if (actionCount >= kActions) return;
    actions[actionWrite].copyFrom(action);
    actionWrite = (actionWrite + 1) % kActions;
    ++actionCount;
}

void FormulaContext::pushActionText(std::string_view text) {
    if (actionCount >= kActions) return;
    actions[actionWrite].setText(text);
    actionWrite = (actionWrite + 1) % kActions;
    ++actionCount;
}

void FormulaContext::pushActionBlock(const std::uint8_t (&block)[Formula::Action::kBlockSize]) {
    if (actionCount >= kActions) return;
    actions[actionWrite].setBlock(block);
    actionWrite = (actionWrite + 1) % kActions;
    ++actionCount;
}

}  // namespace TQ
