/*
 * Builds a step array one token at a time, then closes it, checks it and rewrites its dispatch
 * codes for speed. The add methods append to m_vRPN and keep a running stack depth with its peak;
 * finalize() then appends the end step and fills in the jump distances. verify() must run on that
 * result before either fuse method, because it refuses joined steps. fuseVariables() comes before
 * fuse(), since it knows a variable by the plain Val code that fuse() replaces. Joining leaves the
 * array's length and positions alone, so the jump distances stay right.
 */
#include "engine/formula/ParserByteCode.h"

#include "engine/formula/ParserStack.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

// The evaluator and compiler switch on the few command codes a step acts on and send every
// other code to one default; listing the other forty codes at each switch would hide the ones
// that matter.
#pragma GCC diagnostic ignored "-Wswitch-enum"

namespace mu {
namespace {

// Relies on Call0 to Call10 standing in a row in RpnOp: a count of 3 gives Call0 + 3, which is
// Call3. A negative count marks a variable-count function, whose number of arguments is kept in
// argc.
RpnOp callOp(int argumentCount) {
    if (argumentCount < 0) return RpnOp::FunMulti;
    if (argumentCount > 10) return RpnOp::FunTooMany;
    return static_cast<RpnOp>(static_cast<int>(RpnOp::Call0) + argumentCount);
}

// Constant folding computes exactly what the evaluator would, so folding never changes a result.
double fold(CmdCode code, double x, double y) {
    // Comparisons and logic give 1 or 0 as doubles, so 2 < 3 folds to 1 and can feed the next
    // fold.
    switch (code) {
        case cmLE: return x <= y;
        case cmGE: return x >= y;
        case cmNEQ: return x != y;
        case cmEQ: return x == y;
        case cmLT: return x < y;
        case cmGT: return x > y;
        case cmADD: return x + y;
        case cmSUB: return x - y;
        case cmMUL: return x * y;
        case cmDIV: return x / y;
        case cmPOW: return std::pow(x, y);
        case cmLAND: return x != 0 && y != 0;
        case cmLOR: return x != 0 || y != 0;
        default: return 0;
    }
}

}  // namespace

ParserByteCode::ParserByteCode() : ParserByteCode(kTypicalTokens) {}

ParserByteCode::ParserByteCode(std::size_t tokens) { reserve(tokens); }

void ParserByteCode::reserve(std::size_t tokens) { m_vRPN.reserve(tokens); }

// The sign test matters: a negative position cast to size_t would be huge and would win the max.
void ParserByteCode::grow(int by) {
    m_iStackPos += by;
    if (m_iStackPos > 0) m_iMaxStackSize = std::max(m_iMaxStackSize, static_cast<std::size_t>(m_iStackPos));
}

void ParserByteCode::addValue(double value) {
    grow(1);
    RpnToken tok;
    tok.code = cmVAL;
    tok.op = RpnOp::Val;
    tok.value = value;
    m_vRPN.push_back(tok);
}

void ParserByteCode::addOperator(CmdCode code) {
    const std::size_t n = m_vRPN.size();
    // The size test comes first so that n - 2 cannot wrap. Folds chain: for 1 2 3 * +, the product
    // leaves 1 6 and the sum then leaves 7. 1 / 0 folds to infinity, which is not finite, so an
    // operator that takes it stays a step.
    if (n >= 2 && m_vRPN[n - 2].code == cmVAL && m_vRPN[n - 1].code == cmVAL &&
        std::isfinite(m_vRPN[n - 2].value) && std::isfinite(m_vRPN[n - 1].value)) {
        // Only finite values fold: typed values are NaN payloads whose operators belong to the
        // parser's step hook at run time. The counted depth stays as it was (an overestimate).
        m_vRPN[n - 2].value = fold(code, m_vRPN[n - 2].value, m_vRPN[n - 1].value);
        m_vRPN.pop_back();
        return;
    }
    grow(-1);
    RpnToken tok;
    tok.code = code;
    tok.op = static_cast<RpnOp>(static_cast<int>(code));  // cmLE..cmLOR map to RpnOp::Le..Or
    m_vRPN.push_back(tok);
}

// The depth count is not touched here, so for c ? x : y it reaches 3 although verify() finds 1:
// the condition is taken and just one branch runs.
void ParserByteCode::addIfElse(CmdCode code) {
    RpnToken tok;
    tok.code = code;
    tok.op = code == cmIF ? RpnOp::If : code == cmELSE ? RpnOp::Else : RpnOp::EndIf;
    tok.offset = 0;
    m_vRPN.push_back(tok);
}

void ParserByteCode::addFunction(GenericFunction function, int argumentCount) {
    // A call takes its arguments and leaves one result: three arguments change the depth by -2,
    // none by +1. The absolute value makes -3, a variable-count call with three, count the same.
    grow(1 - std::abs(argumentCount));
    RpnToken tok;
    tok.code = cmFUNC;
    tok.op = callOp(argumentCount);
    tok.argc = argumentCount;
    tok.function = function;
    m_vRPN.push_back(tok);
}

void ParserByteCode::addStringFunction(GenericFunction function, int argumentCount, int stringIndex) {
    grow(1 - argumentCount);
    RpnToken tok;
    tok.code = cmFUNC_STR;
    tok.op = argumentCount == 0 ? RpnOp::StrFun : RpnOp::StrFunValue;
    tok.argc = argumentCount;
    tok.stringIndex = stringIndex;
    tok.function = function;
    m_vRPN.push_back(tok);
}

// Call it once per expression: a second call would append another end step, and verify() accepts
// End only in the last place.
void ParserByteCode::finalize() {
    RpnToken end;
    end.code = cmEND;
    end.op = RpnOp::End;
    m_vRPN.push_back(end);
    // The room is kept rather than released: a parser compiles again on the audio thread when
    // a constant changes, and reusing the room keeps that from allocating.

    ParserStack<int> ifs;
    ParserStack<int> elses;
    // The stacks pair each step with the innermost open partner, which keeps nested conditionals
    // apart. In c IF x ELSE y ENDIF, at indices 0 to 5, the IF at 1 gets 3 - 1 = 2 and the ELSE at
    // 3 gets 5 - 3 = 2. An IF with neither partner raises nothing here; verify() refuses it.
    for (int i = 0; i < static_cast<int>(m_vRPN.size()); ++i) {
        switch (m_vRPN[static_cast<std::size_t>(i)].code) {
            case cmIF: ifs.push(i); break;
            case cmELSE: {
                elses.push(i);
                const int at = ifs.pop();
                m_vRPN[static_cast<std::size_t>(at)].offset = i - at;
                break;
            }
            case cmENDIF: {
                const int at = elses.pop();
                m_vRPN[static_cast<std::size_t>(at)].offset = i - at;
                break;
            }
            default: break;
        }
    }
}

void ParserByteCode::clear() {
    m_vRPN.clear();
    // The counters go with the steps, or the peak of the last expression would carry over into
    // maxStackSize() of the next.
    m_iStackPos = 0;
    m_iMaxStackSize = 0;
}

void ParserByteCode::fuse(bool calls) {
    // A jump resumes behind a cmELSE or cmENDIF, never between a producer and the operator
    // after it, so a fused pair always runs whole.
    for (std::size_t i = 0; i + 1 < m_vRPN.size(); ++i) {
        // For x 2 +, the 2 becomes ValAdd, while x stays Val because a value follows it, not an
        // operator.
        RpnToken& producer = m_vRPN[i];
        const RpnOp next = m_vRPN[i + 1].op;
        if (producer.op == RpnOp::Val) {
            switch (next) {
                case RpnOp::Add: producer.op = RpnOp::ValAdd; break;
                case RpnOp::Sub: producer.op = RpnOp::ValSub; break;
                case RpnOp::Mul: producer.op = RpnOp::ValMul; break;
                case RpnOp::Div: producer.op = RpnOp::ValDiv; break;
                case RpnOp::Le: producer.op = RpnOp::ValLe; break;
                case RpnOp::Ge: producer.op = RpnOp::ValGe; break;
                case RpnOp::Neq: producer.op = RpnOp::ValNeq; break;
                case RpnOp::Eq: producer.op = RpnOp::ValEq; break;
                case RpnOp::Lt: producer.op = RpnOp::ValLt; break;
                case RpnOp::Gt: producer.op = RpnOp::ValGt; break;
                // This continues the for loop and so bypasses the ++i below: the next step is
                // still tried as a producer. Pow, And and Or end here, having no joined form.
                default: continue;
            }
            ++i;
        } else if (calls && producer.op == RpnOp::Call0) {
            switch (next) {
                case RpnOp::Add: producer.op = RpnOp::Fun0Add; break;
                case RpnOp::Sub: producer.op = RpnOp::Fun0Sub; break;
                case RpnOp::Mul: producer.op = RpnOp::Fun0Mul; break;
                case RpnOp::Div: producer.op = RpnOp::Fun0Div; break;
                case RpnOp::Le:
                    producer.op = RpnOp::Fun0Le;
                    break;
                case RpnOp::Ge:
                    producer.op = RpnOp::Fun0Ge;
                    break;
                case RpnOp::Neq:
                    producer.op = RpnOp::Fun0Neq;
                    break;
                case RpnOp::Eq:
                    producer.op = RpnOp::Fun0Eq;
                    break;
                case RpnOp::Lt:
                    producer.op = RpnOp::Fun0Lt;
                    break;
                case RpnOp::Gt:
                    producer.op = RpnOp::Fun0Gt;
                    break;
                case RpnOp::Call1:
                    producer.op = RpnOp::Fun0Call1;
                    break;
                default: continue;
            }
            ++i;
        }
    }
    if (!calls) return;
    // A call before a joined call and operator joins them too (its result waits in its slot).
    const auto pairOffset = [](RpnOp op) {
        // Maps Fun0Add to Fun0Div to 0-3 and Fun0Le to Fun0Gt to 4-9, the order of the codes from
        // Fun0Fun0Add on. It takes two ranges because the Var codes lie between them in RpnOp.
        // Fun0Call1 follows Fun0Gt, gives 6 and so ends as -1.
        const int arithmetic = static_cast<int>(op) - static_cast<int>(RpnOp::Fun0Add);
        if (arithmetic >= 0 && arithmetic < 4) return arithmetic;
        const int comparison = static_cast<int>(op) - static_cast<int>(RpnOp::Fun0Le);
        return comparison >= 0 && comparison < 6 ? 4 + comparison : -1;
    };
    for (std::size_t i = 0; i + 1 < m_vRPN.size(); ++i) {
        // This needs a second pass because the later call must already be joined. For f g *, the
        // first pass makes g Fun0Mul; here its offset 2 makes f Fun0Fun0Mul.
        if (m_vRPN[i].op != RpnOp::Call0) continue;
        if (const int offset = pairOffset(m_vRPN[i + 1].op); offset >= 0) {
            m_vRPN[i].op = static_cast<RpnOp>(static_cast<int>(RpnOp::Fun0Fun0Add) + offset);
            // Together with the loop's own increment this passes all three steps. The middle one
            // keeps its Fun0 code.
            i += 2;
        }
    }
}

void ParserByteCode::fuseVariables(std::uint8_t tag, int count, std::uint64_t watched) {
    // A variable is a NaN with the tag in its low 8 bits and the slot in the next 32: for tag 2,
    // low bits 0x302 mean slot 3. Other values, and slots not below count, give -1.
    const auto slotOf = [&](const RpnToken& t) {
        if (t.op != RpnOp::Val || !std::isnan(t.value)) return -1;
        const auto bits = std::bit_cast<std::uint64_t>(t.value);
        const std::uint64_t slot = (bits >> 8) & 0xFFFFFFFFULL;
        return (bits & 0xFF) == tag && slot < static_cast<std::uint64_t>(count) ? static_cast<int>(slot) : -1;
    };
    // Bit n of the mask stands for command code n, so a code must be below 64 for the shift to be
    // defined.
    const auto isWatched = [&](const RpnToken& t) { return ((watched >> t.code) & 1) != 0; };
    // As in fuse: no jump lands between a producer and the steps it joins.
    // The offset of an operator's joined form from the first of its group (Add to Gt, in the
    // order of VarVarAdd to VarVarGt and VarAdd to VarGt); -1 for other steps.
    const auto joined = [&](const RpnToken& t) {
        if (!isWatched(t)) return -1;
        switch (t.op) {
            case RpnOp::Add: return 0;
            case RpnOp::Sub: return 1;
            case RpnOp::Mul: return 2;
            case RpnOp::Div: return 3;
            case RpnOp::Le: return 4;
            case RpnOp::Ge: return 5;
            case RpnOp::Neq: return 6;
            case RpnOp::Eq: return 7;
            case RpnOp::Lt: return 8;
            case RpnOp::Gt: return 9;
            default: return -1;
        }
    };
    const auto from = [](RpnOp first, int offset) { return static_cast<RpnOp>(static_cast<int>(first) + offset); };
    for (std::size_t i = 0; i + 1 < m_vRPN.size(); ++i) {
        RpnToken& producer = m_vRPN[i];
        const int first = slotOf(producer);
        if (first < 0) continue;
        // The pair is tried first because it covers more steps. For a b c * +, a stays plain,
        // since no operator follows b; b then becomes VarVarMul and c VarMul.
        if (i + 2 < m_vRPN.size()) {
            const int second = slotOf(m_vRPN[i + 1]);
            const int offset = joined(m_vRPN[i + 2]);
            if (second >= 0 && offset >= 0) {
                producer.op = from(RpnOp::VarVarAdd, offset);
                // The slots share storage with argc and stringIndex, which a value step does not
                // use. The value lies in the other union, so the NaN survives.
                producer.slot = first;
                producer.secondSlot = second;
                // Moves on by one step only, so the second variable is also joined with the
                // operator on its own.
                continue;
            }
        }
        if (const int offset = joined(m_vRPN[i + 1]); offset >= 0) {
            producer.op = from(RpnOp::VarAdd, offset);
            producer.slot = first;
            ++i;
        } else if (m_vRPN[i + 1].op == RpnOp::Call1 && isWatched(m_vRPN[i + 1])) {
            producer.op = RpnOp::VarCall1;
            producer.slot = first;
        }
    }
}

// Tracks only the depth, in one pass over the array. The two results are written on success alone;
// after a failure they keep what the caller put there.
bool ParserByteCode::verify(int& finalDepth, int& maxDepth) const {
    struct Branch {
        int ifAt;
        int elseAt = -1;
        int depthAtIf;
        int thenDepth = -1;
    };
    std::vector<Branch> open;
    int depth = 0;
    int deepest = 0;
    const int count = static_cast<int>(m_vRPN.size());
    if (count == 0 || m_vRPN.back().op != RpnOp::End) return false;
    // Refuses before subtracting, so the depth cannot go negative.
    auto take = [&depth](int n) {
        if (depth < n) return false;
        depth -= n;
        return true;
    };
    for (int i = 0; i < count; ++i) {
        const RpnToken& tok = m_vRPN[static_cast<std::size_t>(i)];
        switch (tok.op) {
            case RpnOp::Le: case RpnOp::Ge: case RpnOp::Neq: case RpnOp::Eq: case RpnOp::Lt: case RpnOp::Gt:
            case RpnOp::Add: case RpnOp::Sub: case RpnOp::Mul: case RpnOp::Div: case RpnOp::Pow:
            case RpnOp::And: case RpnOp::Or:
                if (!take(2)) return false;
                ++depth;
                break;
            case RpnOp::Val:
            case RpnOp::StrFun:
                ++depth;
                break;
            case RpnOp::StrFunValue:
                // Takes a number and leaves a result, so the depth stays the same but must be at
                // least 1.
                if (depth < 1) return false;
                break;
            case RpnOp::FunMulti:
            case RpnOp::FunTooMany:
            case RpnOp::Call0:
            case RpnOp::Call1:
            case RpnOp::Call2:
            case RpnOp::Call3:
            case RpnOp::Call4:
            case RpnOp::Call5:
            case RpnOp::Call6:
            case RpnOp::Call7:
            case RpnOp::Call8:
            case RpnOp::Call9:
            case RpnOp::Call10: {
                const int n = std::abs(tok.argc);
                if (tok.op == RpnOp::FunMulti && n == 0) return false;
                if (!take(n)) return false;
                ++depth;
                break;
            }
            case RpnOp::If:
                if (!take(1)) return false;
                open.push_back({i, -1, depth, -1});
                break;
            case RpnOp::Else: {
                if (open.empty() || open.back().elseAt >= 0) return false;
                Branch& b = open.back();
                // The jump of the IF can be checked now, as its partner is known; that of the ELSE
                // waits for the ENDIF.
                if (tok.offset <= 0 || m_vRPN[static_cast<std::size_t>(b.ifAt)].offset != i - b.ifAt) return false;
                b.elseAt = i;
                b.thenDepth = depth;
                // The else branch starts from the depth just after the condition was taken, not
                // from where the then branch ended.
                depth = b.depthAtIf;
                break;
            }
            case RpnOp::EndIf: {
                if (open.empty() || open.back().elseAt < 0) return false;
                const Branch b = open.back();
                open.pop_back();
                if (m_vRPN[static_cast<std::size_t>(b.elseAt)].offset != i - b.elseAt) return false;
                // Steps after the conditional can count on one depth only. c IF x ELSE y z ENDIF
                // would leave 1 or 2 and is refused.
                if (depth != b.thenDepth) return false;
                break;
            }
            case RpnOp::End:
                if (i != count - 1) return false;
                break;
            default:  // fused or unknown: checked before fusing
                return false;
        }
        deepest = std::max(deepest, depth);
    }
    // More than one value may be left; the caller learns the number from finalDepth.
    if (!open.empty() || depth < 1) return false;
    finalDepth = depth;
    maxDepth = deepest;
    return true;
}

}  // namespace mu
