/*
 * Runs the Guido notation engine, a WebAssembly module turned into C, inside this process. While
 * the module starts, it describes its classes and value objects through the imports at the end,
 * which store them in Impl's tables; later calls look a method up there and go through the
 * module's function table. A Session takes the one engine's lock, turns text into a tree, the tree
 * into a layout, and the layout into page sizes or SVG. A fault in the module jumps back out and
 * blocks further calls until the ending Session rebuilds the engine.
 */
#include "ui/score/NotationEngine.h"

#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SystemLog.h"

extern "C" {
#include "guido.h"
#include "wasm-rt-impl.h"
}

// The host side of the module's imports: the module hands it back to every import.
struct Z_a_instance_t {
    // Points at the Impl that contains this object, so an Impl must stay at the address where it
    // was made.
    TQ::Score::NotationEngine::Impl* impl;
};

namespace TQ::Score {

namespace {

constexpr const char* kEngineVersion = "1.7.8";
constexpr std::uint64_t kHeapLimit = 1ull << 30;  // the engine's heap never grows beyond 1 GB
constexpr std::size_t kConsoleLimit = 16 * 1024;
constexpr std::uint32_t kPage = 65536;

// What the engine's class bindings say about one callable: its invoker in the function table, the
// invoker's wire signature ("iiii": return, then parameters), the bound function or context
// handed to the invoker, and the registered types of the return value and the arguments.
struct Callable {
    // Counts the return type and, for a method, the object as well: string2AR takes a parser and a
    // text and has argCount 4.
    std::uint32_t argCount = 0;
    // Index 0 is the return type and, for methods, 1 is the object, so a method's first real
    // argument is at index 2.
    std::vector<std::uint32_t> argTypes;
    std::string signature;
    std::uint32_t invoker = 0;
    std::uint32_t context = 0;
};

// One member of a value object. The getter is called with its context and the object, the setter
// with its context, the object and the new value.
struct Field {
    std::string name;
    std::uint32_t getterReturnType = 0;
    std::string getterSignature;
    std::uint32_t getter = 0, getterContext = 0;
    std::uint32_t setterArgumentType = 0;
    std::string setterSignature;
    std::uint32_t setter = 0, setterContext = 0;
};

// A plain struct of the engine, made, filled and read member by member through registered
// functions, so its memory layout need not be known here.
struct ValueObject {
    std::string name;
    std::string constructorSignature, destructorSignature;
    std::uint32_t constructor = 0, destructor = 0;
    std::vector<Field> fields;
    // Set when the module says the description is complete; valueObjectType ignores an object
    // until then.
    bool finalized = false;
};

struct Class {
    std::string name;
    std::uint32_t pointerType = 0, constPointerType = 0;
    // The count includes the return type, so a constructor without arguments is found under 1.
    std::map<std::uint32_t, Callable> constructors;  // by argument count
    std::multimap<std::string, Callable> methods;    // overloads differ in argument count
};

// A primitive's kind: 'v' void, 'b' bool, 'i' integer, 'f' float, 'j' 64-bit integer,
// 's' std::string, 'w' wide string, 'e' emval, 'm' memory view, 'n' enum.
struct Primitive {
    char kind = 0;
    std::string name;
    std::uint32_t size = 0;
};

// One argument or result on the wire.
struct Wire {
    // Decides which member below counts: d for 'f' and 'd', i for the rest.
    char type = 'i';  // 'i' 32-bit, 'j' 64-bit, 'f' float, 'd' double
    std::uint64_t i = 0;
    double d = 0;
};

// Anything that is not a 64-bit integer, float or double travels as 32 bits, which covers
// pointers, booleans and enums.
wasm_rt_type_t wasmType(char c) {
    switch (c) {
        case 'j':
            return WASM_RT_I64;
        case 'f':
            return WASM_RT_F32;
        case 'd':
            return WASM_RT_F64;
        default:
            return WASM_RT_I32;
    }
}

}  // namespace

struct NotationEngine::Impl {
    Z_guido_instance_t module{};
    // Handed to the module at instantiation and given back to each import, which finds this Impl
    // through it.
    Z_a_instance_t host{this};
    bool instantiated = false;
    // Becomes true only at the very end of build, so a true value means the bindings and version
    // were checked and the adapter exists.
    bool available = false;
    std::string reason;

    std::map<std::uint32_t, Primitive> primitives;
    std::map<std::uint32_t, Class> classes;               // by raw type
    std::map<std::uint32_t, std::uint32_t> pointerClass;  // pointer type -> raw type
    std::map<std::uint32_t, ValueObject> valueObjects;
    std::map<std::string, Callable> functions;
    int registrations = 0;
    // Kept when the engine is rebuilt, because these indexes belong to the runtime and not to one
    // instance.
    std::map<std::string, std::uint32_t> funcTypes;  // wire signature -> the runtime's type index

    std::string console;
    bool consoleFull = false;

    // A trap's message: written by the trapping imports before they jump, so it lives in a fixed
    // buffer (no destructor may be skipped by the jump).
    char trapText[1024] = {};
    // Once set, guarded refuses every call into the engine until clearState runs as part of a
    // rebuild.
    bool trapped = false;

    std::uint32_t adapter = 0;  // the engine's GuidoEngineAdapter object

    // ---- memory ----

    std::uint8_t* at(std::uint32_t address, std::uint32_t length) {
        // Added in 64 bits so the sum cannot wrap: address 0xFFFFFFF0 with length 0x20 ends at
        // 0x100000010 and is refused, where 32 bits would give 0x10.
        const std::uint64_t end = std::uint64_t(address) + length;
        if (end > module.w2c_K.size) return nullptr;
        // The pointer holds only until the next call into the engine, since a growing heap may
        // move; keep the 32-bit address and ask again.
        return module.w2c_K.data + address;
    }
    bool readU32(std::uint32_t address, std::uint32_t& value) {
        const std::uint8_t* p = at(address, 4);
        if (!p) return false;
        // Copied rather than read through a cast pointer, because module addresses need not be
        // aligned for the host.
        std::memcpy(&value, p, 4);
        return true;
    }
    bool writeU32(std::uint32_t address, std::uint32_t value) {
        std::uint8_t* p = at(address, 4);
        if (!p) return false;
        std::memcpy(p, &value, 4);
        return true;
    }
    // A NUL-terminated text of the module, at most `limit` bytes; empty when out of bounds.
    std::string cString(std::uint32_t address, std::size_t limit = 4096) {
        std::string text;
        for (std::size_t i = 0; i < limit; ++i) {
            // Checked byte by byte, because the length is unknown until the NUL is found; a text
            // running out of memory ends at the last valid byte.
            const std::uint8_t* p = at(address + std::uint32_t(i), 1);
            if (!p || *p == 0) break;
            text.push_back(char(*p));
        }
        return text;
    }
    std::vector<std::uint32_t> u32Array(std::uint32_t count, std::uint32_t address) {
        std::vector<std::uint32_t> values;
        // A list longer than 64 is cut there, so a wild count cannot make this loop run on.
        for (std::uint32_t i = 0; i < count && i < 64; ++i) {
            std::uint32_t v = 0;
            // An address out of bounds leaves v at 0, so the list keeps its length and its indexes
            // still match the argument positions.
            readU32(address + 4 * i, v);
            values.push_back(v);
        }
        return values;
    }

    // ---- traps ----

    // Records the message and leaves the engine through the runtime's jump buffer. Called only
    // from imports, whose frames hold nothing with a destructor at this point.
    [[noreturn]] void trap(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        // Cut to the buffer's size and always terminated, so a long message loses its tail only.
        std::vsnprintf(trapText, sizeof trapText, format, args);
        va_end(args);
        // Does not return: control comes out of the setjmp in runGuarded with this code.
        wasm_rt_trap(WASM_RT_TRAP_UNREACHABLE);
    }

    // Runs f inside the engine; false when it trapped (trapText says why). The jump buffer is
    // set in a function of its own, so that no caller's variables live across the jump.
    template <class F>
    bool guarded(F&& f) {
        // After a trap the module may have stopped halfway through a change, so nothing more is
        // run in it. Callers see the same failure as for a new trap.
        if (trapped || !instantiated) return false;
        // A lambda without captures converts to a plain function pointer, so runGuarded need not
        // be a template and gets the real callable through context.
        auto thunk = [](void* context) { (*static_cast<F*>(context))(); };
        const int code = runGuarded(thunk, &f);
        if (code != 0) {
            trapped = true;
            // The imports write their own message before they jump. It is still empty when the
            // runtime itself trapped, as on a bad memory access, and then the runtime's text is
            // used.
            if (trapText[0] == 0)
                std::snprintf(trapText, sizeof trapText, "%s", wasm_rt_strerror(wasm_rt_trap_t(code)));
            return false;
        }
        return true;
    }
    // Must stay a separate function that is not inlined: local variables changed between setjmp
    // and the jump would otherwise have undefined values in the caller.
    [[gnu::noinline]] static int runGuarded(void (*fn)(void*), void* context) {
        // Lets a trap put the runtime's call depth back, since the functions it jumps over never
        // count themselves out.
        WASM_RT_SAVE_STACK_DEPTH();
        // Gives 0 on the direct call and the trap's code when a trap jumps back here.
        const int code = WASM_RT_SETJMP(wasm_rt_jmp_buf);
        if (code != 0) return code;
        fn(context);
        return 0;
    }

    // ---- calls through the function table ----

    std::uint32_t funcType(const std::string& signature) {
        auto found = funcTypes.find(signature);
        if (found != funcTypes.end()) return found->second;
        // "viii" has no result and three parameters; "iiii" has one result and three parameters.
        const std::uint32_t results = signature[0] == 'v' ? 0 : 1;
        const std::string params = signature.substr(1);
        std::vector<wasm_rt_type_t> t;
        for (char c : params) t.push_back(wasmType(c));
        // The runtime expects the parameter types first and the result type last, the reverse of
        // the signature's order.
        if (results) t.push_back(wasmType(signature[0]));
        std::uint32_t index = 0;
        const std::uint32_t n = std::uint32_t(params.size());
        // The registration function takes its types as variable arguments, so each count needs a
        // call of its own.
        switch (t.size()) {
            case 0:
                index = wasm_rt_register_func_type(n, results);
                break;
            case 1:
                index = wasm_rt_register_func_type(n, results, t[0]);
                break;
            case 2:
                index = wasm_rt_register_func_type(n, results, t[0], t[1]);
                break;
            case 3:
                index = wasm_rt_register_func_type(n, results, t[0], t[1], t[2]);
                break;
            case 4:
                index = wasm_rt_register_func_type(n, results, t[0], t[1], t[2], t[3]);
                break;
            case 5:
                index = wasm_rt_register_func_type(n, results, t[0], t[1], t[2], t[3], t[4]);
                break;
            case 6:
                index = wasm_rt_register_func_type(n, results, t[0], t[1], t[2], t[3], t[4], t[5]);
                break;
            case 7:
                index = wasm_rt_register_func_type(n, results, t[0], t[1], t[2], t[3], t[4], t[5], t[6]);
                break;
            case 8:
                index = wasm_rt_register_func_type(n, results, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
                break;
            default:
                // More than eight types are not registered; this value marks such a signature, and
                // call then finds no entry of that type.
                index = 0xFFFFFFFFu;
                break;
        }
        funcTypes.emplace(signature, index);
        return index;
    }

    // Calls table[index] with the wire signature; nullopt when the entry does not have that type,
    // the signature is one this glue does not speak, or the engine trapped.
    std::optional<Wire> call(std::uint32_t index, std::string signature, std::vector<Wire> args) {
        // Changes the local copy only. Without it "ipp" and "iii" would count as different types,
        // although both are 32-bit on the wire.
        for (char& c : signature)
            if (c == 'p') c = 'i';  // pointers are 32-bit
        wasm_rt_funcref_table_t* table = &module.w2c_N;
        // The first letter is the result, so there must be exactly one letter more than arguments.
        // This also guards signature[0] below.
        if (signature.empty() || args.size() + 1 != signature.size() || index >= table->size) return std::nullopt;
        const wasm_rt_funcref_t entry = table->data[index];
        // The entry is called through a cast pointer, which is only valid when the C types match
        // exactly, so the registered type is compared first.
        if (!entry.func || entry.func_type != funcType(signature)) return std::nullopt;
        void* self = entry.module_instance;
        const std::string params = signature.substr(1);
        const char ret = signature[0];
        Wire result;
        result.type = ret;
        bool allI32 = true;
        for (char c : params) allI32 = allI32 && c == 'i';
        std::uint32_t a[8] = {};
        // Only the integer member is copied. Floating-point arguments leave a 0 here and are
        // passed from args directly in the branches below.
        for (std::size_t i = 0; i < args.size() && i < 8; ++i) a[i] = std::uint32_t(args[i].i);
        using V = void (*)(void*, ...);
        (void)sizeof(V);
        // Stays false when no branch knows the signature, which tells a call that was not made
        // from one that returned 0.
        bool done = false;
        const bool ok = guarded([&] {
            // Calls made only of 32-bit values are handled by parameter count; the mixed ones are
            // listed one by one after them.
            if (allI32 && (ret == 'i' || ret == 'v')) {
                switch (params.size()) {
// Each use makes one case that casts the entry to a function of N 32-bit parameters, with or
// without a result, and calls it. The instance always goes first, as translated module functions
// expect it.
#define QV_CALL(N, ...)                                                                                                \
    case N:                                                                                                            \
        if (ret == 'i')                                                                                                \
            result.i = reinterpret_cast<std::uint32_t (*)(void* __VA_OPT__(, ) __VA_ARGS__)>(entry.func)(              \
                self __VA_OPT__(, ) QV_ARGS##N);                                                                       \
        else reinterpret_cast<void (*)(void* __VA_OPT__(, ) __VA_ARGS__)>(entry.func)(self __VA_OPT__(, ) QV_ARGS##N); \
        done = true;                                                                                                   \
        break;
#define QV_ARGS0
// The argument lists are picked by pasting N onto QV_ARGS, so each count used with QV_CALL needs
// its list here.
#define QV_ARGS1 a[0]
#define QV_ARGS2 a[0], a[1]
#define QV_ARGS3 a[0], a[1], a[2]
#define QV_ARGS4 a[0], a[1], a[2], a[3]
#define QV_ARGS5 a[0], a[1], a[2], a[3], a[4]
#define QV_ARGS6 a[0], a[1], a[2], a[3], a[4], a[5]
#define QV_ARGS7 a[0], a[1], a[2], a[3], a[4], a[5], a[6]
                    QV_CALL(0)
                    QV_CALL(1, u32)
                    QV_CALL(2, u32, u32)
                    QV_CALL(3, u32, u32, u32)
                    QV_CALL(4, u32, u32, u32, u32)
                    QV_CALL(5, u32, u32, u32, u32, u32)
                    QV_CALL(6, u32, u32, u32, u32, u32, u32)
                    QV_CALL(7, u32, u32, u32, u32, u32, u32, u32)
#undef QV_CALL
                    default:
                        break;
                }
            } else if (signature == "fii") {
                // Floats cannot share the integer path, because the host passes and returns them
                // differently. This is the shape of a getter: context and object in, float out.
                result.d = reinterpret_cast<f32 (*)(void*, u32, u32)>(entry.func)(self, a[0], a[1]);
                done = true;
            } else if (signature == "dii") {
                result.d = reinterpret_cast<f64 (*)(void*, u32, u32)>(entry.func)(self, a[0], a[1]);
                done = true;
            } else if (signature == "viif") {
                // The shape of a setter for a float: context, object, value. The value is carried
                // as a double and narrowed here.
                reinterpret_cast<void (*)(void*, u32, u32, f32)>(entry.func)(self, a[0], a[1], f32(args[2].d));
                done = true;
            } else if (signature == "viid") {
                reinterpret_cast<void (*)(void*, u32, u32, f64)>(entry.func)(self, a[0], a[1], args[2].d);
                done = true;
            }
        });
        // A trap and an unknown signature look alike to the caller; the trapped flag tells them
        // apart.
        if (!ok || !done) return std::nullopt;
        return result;
    }

    static Wire i32(std::uint32_t v) { return Wire{'i', v, 0}; }

    std::uint32_t exportMalloc(std::uint32_t size) {
        std::uint32_t p = 0;
        // Calls the engine's own allocator, so that the engine can free the block. p stays 0 if
        // the engine trapped.
        guarded([&] { p = Z_guidoZ_O(&module, size); });
        return p;
    }
    void exportFree(std::uint32_t p) {
        // An address of 0 is skipped, so callers may free the result of a failed allocation
        // without a test.
        if (p) guarded([&] { Z_guidoZ_P(&module, p); });
    }

    // An std::string on the wire: {length, bytes, NUL} in memory the engine allocated.
    std::uint32_t toWireString(std::string_view text) {
        // Keeps the length well inside 32 bits, so that adding 5 for the header and the NUL cannot
        // wrap.
        if (text.size() > 0x7FFFFFF0u) return 0;
        const std::uint32_t length = std::uint32_t(text.size());
        // The text "abc" takes 8 bytes: 4 for the length 3, three letters and the NUL.
        const std::uint32_t p = exportMalloc(4 + length + 1);
        // Looked up after the allocation, as that may have grown the memory.
        std::uint8_t* bytes = p ? at(p, 4 + length + 1) : nullptr;
        if (!bytes) return 0;
        std::memcpy(bytes, &length, 4);
        std::memcpy(bytes + 4, text.data(), length);
        bytes[4 + length] = 0;
        return p;
    }
    // Reads and frees an std::string the engine answered.
    std::optional<std::string> fromWireString(std::uint32_t p) {
        std::uint32_t length = 0;
        if (!p || !readU32(p, length)) return std::nullopt;
        const std::uint8_t* bytes = at(p + 4, length);
        // The length comes from the engine's memory, so the whole range is checked before it is
        // read.
        if (!bytes) return std::nullopt;
        // Uses the stored length, so a NUL inside the text does not end it. The copy must be made
        // before the block is freed.
        std::string text(reinterpret_cast<const char*>(bytes), length);
        exportFree(p);
        return text;
    }

    // ---- the bindings ----

    const Class* findClass(std::string_view name) const {
        for (const auto& [raw, c] : classes)
            if (c.name == name) return &c;
        return nullptr;
    }
    const Callable* method(std::string_view name, std::uint32_t argCount) const {
        const Class* c = findClass("GuidoEngineAdapter");
        if (!c) return nullptr;
        // Overloads share a name and differ in argument count. The pointer returned stays good
        // until the tables are cleared for a rebuild.
        auto range = c->methods.equal_range(std::string(name));
        for (auto it = range.first; it != range.second; ++it)
            if (it->second.argCount == argCount) return &it->second;
        return nullptr;
    }
    const Primitive* primitive(std::uint32_t type) const {
        auto found = primitives.find(type);
        return found == primitives.end() ? nullptr : &found->second;
    }
    bool isString(std::uint32_t type) const {
        const Primitive* p = primitive(type);
        return p && p->kind == 's';
    }

    // Calls an adapter method with 32-bit arguments (pointers, integers, wire strings).
    std::optional<Wire> invoke(std::string_view name, std::vector<std::uint32_t> args) {
        // The two added are the return type and the object. For gr2SVG with four arguments the
        // count looked up is 6.
        const Callable* m = method(name, std::uint32_t(args.size() + 2));
        if (!m) return std::nullopt;
        // The invoker wants the bound function first and the object second, then the method's own
        // arguments.
        std::vector<Wire> wire{i32(m->context), i32(adapter)};
        for (std::uint32_t a : args) wire.push_back(i32(a));
        return call(m->invoker, m->signature, wire);
    }

    // A value object the engine answered: its fields as numbers or texts, then destroyed.
    struct Fields {
        std::map<std::string, double> numbers;
        std::map<std::string, std::string> texts;
    };
    std::optional<Fields> readValueObject(std::uint32_t type, std::uint32_t p) {
        // Fails for an unregistered type and for address 0, so a failed call's result can be
        // passed on.
        auto found = valueObjects.find(type);
        if (found == valueObjects.end() || !p) return std::nullopt;
        const ValueObject& vo = found->second;
        Fields fields;
        for (const Field& f : vo.fields) {
            auto v = call(f.getter, f.getterSignature, {i32(f.getterContext), i32(p)});
            if (!v) return std::nullopt;
            if (isString(f.getterReturnType)) {
                // A text getter answers with a wire string of its own, which fromWireString copies
                // and frees.
                auto text = fromWireString(std::uint32_t(v->i));
                if (!text) return std::nullopt;
                fields.texts[f.name] = *text;
            } else if (v->type == 'f' || v->type == 'd') {
                fields.numbers[f.name] = v->d;
            } else {
                // Read as signed before the conversion: 0xFFFFFFFF becomes -1, not 4294967295.
                fields.numbers[f.name] = double(std::int32_t(std::uint32_t(v->i)));
            }
        }
        // Comes last, as the getters need the object; everything returned is a copy by then.
        call(vo.destructor, vo.destructorSignature, {i32(p)});
        return fields;
    }
    // A value object made in the engine from named numbers (missing ones are 0).
    std::uint32_t makeValueObject(std::uint32_t type, const std::map<std::string, double>& values) {
        auto found = valueObjects.find(type);
        if (found == valueObjects.end()) return 0;
        const ValueObject& vo = found->second;
        // The constructor takes no arguments, so the object starts with the engine's defaults
        // until the loop below sets each registered field.
        auto p = call(vo.constructor, vo.constructorSignature, {});
        if (!p || !p->i) return 0;
        const std::uint32_t object = std::uint32_t(p->i);
        for (const Field& f : vo.fields) {
            auto v = values.find(f.name);
            const double value = v == values.end() ? 0.0 : v->second;
            Wire w;
            // A setter such as "viif" has its value's type as the fourth letter. It decides how
            // the double is sent: unchanged for 'f' and 'd', as a 32-bit integer otherwise.
            const char kind = f.setterSignature.size() == 4 ? f.setterSignature[3] : 'i';
            w.type = kind;
            if (kind == 'f' || kind == 'd') w.d = value;
            else w.i = std::uint32_t(std::int32_t(value));
            if (!call(f.setter, f.setterSignature, {i32(f.setterContext), i32(object), w})) return 0;
        }
        return object;
    }
    void destroyValueObject(std::uint32_t type, std::uint32_t p) {
        auto found = valueObjects.find(type);
        // Object 0 is ignored, so the result of a failed makeValueObject may be passed in. After a
        // trap the call does nothing.
        if (found != valueObjects.end() && p)
            call(found->second.destructor, found->second.destructorSignature, {i32(p)});
    }

    // ---- life cycle ----

    void clearState() {
        // The tables hold function indexes and addresses of one instance, so they must be empty
        // before the next instance registers its own.
        primitives.clear();
        classes.clear();
        pointerClass.clear();
        valueObjects.clear();
        functions.clear();
        registrations = 0;
        adapter = 0;
        trapped = false;
        // Must be emptied together with the flag, because guarded adds the runtime's message only
        // to an empty buffer.
        trapText[0] = 0;
    }

    void destroy() {
        // Only a module that was fully instantiated is freed; a second call finds the flag false
        // and just clears the tables again.
        if (instantiated) Z_guido_free(&module);
        instantiated = false;
        available = false;
        clearState();
    }

    // Instantiates the module, runs its static constructors (which register its bindings),
    // checks the bindings and the version, and makes the adapter with its parser.
    void build() {
        static std::once_flag runtime;
        // Runtime and module tables are set up once for the process, while build runs again after
        // each trap.
        std::call_once(runtime, [] {
            wasm_rt_init();
            Z_guido_init_module();
        });
        // Does nothing much the first time, but on a rebuild it frees the old instance before the
        // new one takes its place.
        destroy();
        module = Z_guido_instance_t{};
        // Instantiation copies the data segments, bounds-checked: a fault there traps too.
        auto instantiate = [](void* self) {
            Impl& impl = *static_cast<Impl*>(self);
            Z_guido_instantiate(&impl.module, &impl.host);
        };
        // Uses runGuarded directly, because guarded refuses to run until instantiated is true.
        if (runGuarded(instantiate, this) != 0) {
            reason = "the engine could not be instantiated";
            return;
        }
        instantiated = true;
        // The module's imports fill the binding tables during this call, so checkBindings can only
        // run after it.
        if (!guarded([&] { Z_guidoZ_L(&module); })) {
            reason = std::string("the engine's start-up failed: ") + trapText;
            return;
        }
        // From here on the bindings listed there are known to exist, so the code below and the
        // Session's methods use them without a null test.
        reason = checkBindings();
        if (!reason.empty()) return;
        const Class* c = findClass("GuidoEngineAdapter");
        auto ctor = c->constructors.find(1);
        auto made = call(ctor->second.invoker, ctor->second.signature, {i32(ctor->second.context)});
        if (!made || !made->i) {
            reason = "the engine adapter could not be made";
            return;
        }
        adapter = std::uint32_t(made->i);
        // The version is asked for before init, so an engine of another version is turned away
        // without being initialised.
        auto version = invoke("getVersionStr", {});
        std::optional<std::string> text = version ? fromWireString(std::uint32_t(version->i)) : std::nullopt;
        if (!text || *text != kEngineVersion) {
            reason = "the engine is version " + (text ? *text : std::string("(unknown)")) + ", not " + kEngineVersion;
            return;
        }
        if (!invoke("init", {})) {
            reason = std::string("the engine's initialisation failed: ") + trapText;
            return;
        }
        // Start-up output is dropped, so the first session does not find it in its own console
        // text.
        console.clear();
        consoleFull = false;
        available = true;
    }

    // Every binding the API uses: the adapter's methods with their argument counts and invoker
    // signatures, and the value objects with their fields.
    std::string checkBindings() {
        struct Need {
            const char* name;
            std::uint32_t argCount;
            const char* signature;
        };
        // The counts include the return type and the object. The signatures have one letter more,
        // for the bound function that the invoker takes.
        static const Need needs[] = {
            {"init", 2, "iii"},
            {"getVersionStr", 2, "iii"},
            {"openParser", 2, "iii"},
            {"closeParser", 3, "iiii"},
            {"string2AR", 4, "iiiii"},
            {"parserGetErrorCode", 3, "iiii"},
            {"ar2grSettings", 4, "iiiii"},
            {"resizePageToMusic", 3, "iiii"},
            {"getPageFormat", 4, "iiiii"},
            {"abstractExport", 4, "iiiii"},
            {"gr2SVG", 6, "iiiiiii"},
            {"freeGR", 3, "viii"},
            {"freeAR", 3, "viii"},
        };
        const Class* c = findClass("GuidoEngineAdapter");
        if (!c) return "the engine registered no GuidoEngineAdapter";
        if (c->constructors.find(1) == c->constructors.end()) return "the engine adapter has no constructor";
        // Checking everything once here turns a changed engine into a clear reason at start-up
        // instead of a failed call later.
        for (const Need& n : needs) {
            const Callable* m = method(n.name, n.argCount);
            std::string sig = m ? m->signature : "";
            // Pointers and integers are the same on the wire, so the check accepts either letter.
            for (char& ch : sig)
                if (ch == 'p') ch = 'i';
            if (!m || sig != n.signature)
                return std::string("the engine's binding GuidoEngineAdapter.") + n.name + " is not as expected";
        }
        // Index 3 is the second argument, after return type, object and parser. The signature
        // alone cannot show this, as a string also travels as a 32-bit address.
        const Callable* s2a = method("string2AR", 4);
        if (!isString(s2a->argTypes[3])) return "the engine's string2AR does not take a string";
        // Index 0 is the return type. The number picks the overload: abstractExport has 4 and
        // gr2SVG has 6.
        for (const char* n : {"abstractExport", "gr2SVG"})
            if (!isString(method(n, n[0] == 'a' ? 4 : 6)->argTypes[0])) return "the engine's exports are not strings";
        if (!valueObjectType("ParserError", {"line", "col", "msg"}) ||
            !valueObjectType("GuidoPageFormat",
                             {"width", "height", "marginleft", "margintop", "marginright", "marginbottom"}) ||
            !valueObjectType("GuidoLayoutSettings",
                             {"systemsDistance", "systemsDistribution", "systemsDistribLimit", "force", "spring",
                              "neighborhoodSpacing", "optimalPageFill", "resizePage2Music",
                              "proportionalRenderingForceMultiplicator", "checkLyricsCollisions"}))
            return "the engine's value objects are not as expected";
        return "";
    }
    std::optional<std::uint32_t> valueObjectType(std::string_view name,
                                                 std::initializer_list<const char*> fields) const {
        for (const auto& [type, vo] : valueObjects) {
            // Accepts an object that has more fields than asked for; makeValueObject sets such
            // extra ones to 0.
            if (vo.name != name || !vo.finalized) continue;
            for (const char* f : fields) {
                bool found = false;
                for (const Field& have : vo.fields) found = found || have.name == f;
                // Stops at the first finalized object of that name; another of the same name is
                // not looked at.
                if (!found) return std::nullopt;
            }
            return type;
        }
        return std::nullopt;
    }

    void appendConsole(const std::uint8_t* bytes, std::uint32_t length) {
        if (consoleFull) return;
        // Cannot be negative, because nothing longer than the room left is ever added.
        const std::size_t room = kConsoleLimit - console.size();
        if (length > room) {
            // Keeps the beginning of the output and drops the rest. With 100 bytes of room, a text
            // of 150 adds 100, and later ones add nothing until the console is cleared.
            console.append(reinterpret_cast<const char*>(bytes), room);
            consoleFull = true;
        } else {
            console.append(reinterpret_cast<const char*>(bytes), length);
        }
    }
};

NotationEngine& NotationEngine::instance() {
    // Made on first use, so the first caller waits while the engine is built.
    static NotationEngine engine;
    return engine;
}

NotationEngine::NotationEngine() : lock_("Score::NotationEngine"), impl_(new Impl) {
    // A failure is kept in the reason and logged rather than thrown; the object stays usable and
    // answers that it is unavailable.
    impl_->build();
    if (!impl_->available) System::logLine("Score: no notation (" + impl_->reason + ")");
}

NotationEngine::~NotationEngine() {
    // Frees the module's instance while the Impl that holds it still exists.
    impl_->destroy();
    delete impl_;
}

bool NotationEngine::available() {
    MutexLock hold(lock_, kWaitForever);
    return impl_->available;
}

std::string NotationEngine::unavailableReason() {
    MutexLock hold(lock_, kWaitForever);
    return impl_->available ? std::string() : impl_->reason;
}

NotationEngine::Session::Session(int timeoutMs) : engine_(NotationEngine::instance()) {
    // The timeout limits only the wait for the lock. On failure ready_ is left alone and the
    // engine is not touched.
    locked_ = engine_.lock_.lock(timeoutMs);
    if (!locked_) return;
    Impl& impl = *engine_.impl_;
    // Each session starts with an empty console, so consoleOutput shows only what its own calls
    // printed.
    impl.console.clear();
    impl.consoleFull = false;
    // Read after taking the lock, since another session may have rebuilt the engine while this one
    // waited.
    ready_ = impl.available;
}

NotationEngine::Session::~Session() {
    // A session that never got the lock must neither rebuild the engine nor release the lock.
    if (!locked_) return;
    Impl& impl = *engine_.impl_;
    if (impl.trapped) {
        // The engine's memory may be in any state after a trap: start again from scratch.
        const bool wasAvailable = impl.available;
        // Done with the lock still held, so no other session meets a half-built engine. Handles
        // from before the rebuild mean nothing to the new instance.
        impl.build();
        // Logs only the change from working to not working. A rebuild that traps is tried again by
        // the next session, without another line.
        if (wasAvailable && !impl.available) System::logLine("Score: no notation (" + impl.reason + ")");
    }
    engine_.lock_.unlock();
}

bool NotationEngine::Session::trapped() const { return locked_ && engine_.impl_->trapped; }

void NotationEngine::Session::noteTrap() {
    Impl& impl = *engine_.impl_;
    // Keeps an error already noted, so the first trap's message is not replaced. Line and column
    // are 0, as a trap has no place in the text.
    if (impl.trapped && error_.message.empty()) error_ = NotationError{0, 0, impl.trapText};
}

std::string NotationEngine::Session::consoleOutput() const { return locked_ ? engine_.impl_->console : std::string(); }

std::optional<NotationEngine::Handle> NotationEngine::Session::parse(std::string_view gmn) {
    if (!ready_) return std::nullopt;
    Impl& impl = *engine_.impl_;
    // A parser per text, as the engine's own glue does: a parser keeps its state after an error.
    const std::uint32_t parser = std::uint32_t(impl.invoke("openParser", {}).value_or(Wire{}).i);
    // Each step runs only if the one before gave something, and a failed call counts as 0, so one
    // failure carries through without separate exits.
    const std::uint32_t text = parser ? impl.toWireString(gmn) : 0;
    const std::uint32_t ar = text ? std::uint32_t(impl.invoke("string2AR", {parser, text}).value_or(Wire{}).i) : 0;
    // The text belongs to this side and is freed as soon as string2AR has returned.
    impl.exportFree(text);
    // The error must be read before the parser is closed, as it is the parser that is asked for
    // it.
    auto code = parser ? impl.invoke("parserGetErrorCode", {parser}) : std::nullopt;
    const Callable* m = impl.method("parserGetErrorCode", 3);
    // The return type registered for the method tells which value object the address points to;
    // reading it also destroys it.
    std::optional<Impl::Fields> fields =
        code ? impl.readValueObject(m->argTypes[0], std::uint32_t(code->i)) : std::nullopt;
    if (parser) impl.invoke("closeParser", {parser});
    noteTrap();
    // Nothing needs freeing after a trap, because the whole instance is thrown away when the
    // session ends.
    if (impl.trapped) return std::nullopt;
    const std::string message = fields ? fields->texts["msg"] : std::string();
    // A tree can come together with an error message. It is then refused and freed, so a caller
    // gets a tree only for text read without an error.
    if (!ar || !message.empty()) {
        if (ar) freeAR(ar);
        // Without an error object the place is 0, 0; without a message a general one is used, so a
        // failure always has a text.
        error_ = NotationError{fields ? int(fields->numbers["line"]) : 0, fields ? int(fields->numbers["col"]) : 0,
                               message.empty() ? std::string("the text could not be read") : message};
        return std::nullopt;
    }
    return ar;
}

std::optional<NotationEngine::Handle> NotationEngine::Session::layout(Handle ar, const LayoutSettings& s) {
    if (!ready_ || !ar) return std::nullopt;
    Impl& impl = *engine_.impl_;
    const Callable* m = impl.method("ar2grSettings", 4);
    // Index 3 is the settings argument, after return type, object and tree.
    const std::uint32_t type = m->argTypes[3];
    // The two newest fields are left at 0 whatever the format holds: older texts were laid out without them.
    const std::uint32_t settings = impl.makeValueObject(type, {{"systemsDistance", s.systemsDistance},
                                                               {"systemsDistribution", s.systemsDistribution},
                                                               {"systemsDistribLimit", s.systemsDistribLimit},
                                                               {"force", s.force},
                                                               {"spring", s.spring},
                                                               {"neighborhoodSpacing", s.neighborhoodSpacing},
                                                               {"optimalPageFill", s.optimalPageFill},
                                                               {"resizePage2Music", s.resizePage2Music},
                                                               {"proportionalRenderingForceMultiplicator", 0.0},
                                                               {"checkLyricsCollisions", 0.0}});
    const std::uint32_t gr =
        settings ? std::uint32_t(impl.invoke("ar2grSettings", {ar, settings}).value_or(Wire{}).i) : 0;
    // The settings belong to this side, so they are destroyed whether or not the layout worked.
    impl.destroyValueObject(type, settings);
    noteTrap();
    if (!gr) return std::nullopt;
    return gr;
}

bool NotationEngine::Session::resizePageToMusic(Handle gr) {
    if (!ready_ || !gr) return false;
    auto code = engine_.impl_->invoke("resizePageToMusic", {gr});
    noteTrap();
    // True only if the call went through and the engine answered 0; a call that could not be made
    // counts as a failure.
    return code && code->i == 0;
}

std::optional<PageFormat> NotationEngine::Session::pageFormat(Handle gr, int page) {
    if (!ready_ || !gr) return std::nullopt;
    Impl& impl = *engine_.impl_;
    auto p = impl.invoke("getPageFormat", {gr, std::uint32_t(page)});
    const Callable* m = impl.method("getPageFormat", 4);
    // The type comes from the method's registered return type. The numbers are copied before the
    // engine's object is destroyed.
    auto fields = p ? impl.readValueObject(m->argTypes[0], std::uint32_t(p->i)) : std::nullopt;
    noteTrap();
    if (!fields) return std::nullopt;
    auto& n = fields->numbers;
    // The order must match PageFormat's members: width, height, then the left, top, right and
    // bottom margins.
    return PageFormat{float(n["width"]),     float(n["height"]),      float(n["marginleft"]),
                      float(n["margintop"]), float(n["marginright"]), float(n["marginbottom"])};
}

std::optional<std::string> NotationEngine::Session::abstractExport(Handle gr, int page) {
    if (!ready_ || !gr) return std::nullopt;
    Impl& impl = *engine_.impl_;
    auto p = impl.invoke("abstractExport", {gr, std::uint32_t(page)});
    auto text = p ? impl.fromWireString(std::uint32_t(p->i)) : std::nullopt;
    noteTrap();
    return text;
}

std::optional<std::string> NotationEngine::Session::svg(Handle gr, int page, bool embedFont, int mappingMode) {
    if (!ready_ || !gr) return std::nullopt;
    Impl& impl = *engine_.impl_;
    // Flags and numbers all travel as 32-bit integers, in the order the engine's method takes
    // them.
    auto p = impl.invoke("gr2SVG", {gr, std::uint32_t(page), embedFont ? 1u : 0u, std::uint32_t(mappingMode)});
    auto text = p ? impl.fromWireString(std::uint32_t(p->i)) : std::nullopt;
    noteTrap();
    return text;
}

void NotationEngine::Session::freeGR(Handle gr) {
    if (ready_ && gr) engine_.impl_->invoke("freeGR", {gr});
    noteTrap();
}

void NotationEngine::Session::freeAR(Handle ar) {
    if (ready_ && ar) engine_.impl_->invoke("freeAR", {ar});
    noteTrap();
}

}  // namespace TQ::Score

// ---- the module's imports ----
// Names are the minified import names of the published module; each says what it stands for.

using TQ::Score::NotationEngine;
using Impl = NotationEngine::Impl;

namespace {
Impl& impl(Z_a_instance_t* host) { return *host->impl; }
void registered(Z_a_instance_t* host) { ++impl(host).registrations; }
constexpr std::uint32_t kWasiBadF = 8;    // WASI EBADF
constexpr std::uint32_t kWasiSPipe = 70;  // WASI ESPIPE
}  // namespace

extern "C" {

// __assert_fail (condition, file, line, function)
void Z_aZ_a(Z_a_instance_t* h, u32 condition, u32 file, u32 line, u32 function) {
    Impl& e = impl(h);
    // Plain arrays instead of strings, because the trap below jumps out and would skip a
    // destructor. They start zeroed and the loops leave the last byte alone, so each stays
    // terminated.
    char c[256] = {}, f[256] = {}, fn[256] = {};
    for (u32 i = 0; i + 1 < sizeof c; ++i) {
        const u8* p = e.at(condition + i, 1);
        if (!p || !*p) break;
        c[i] = char(*p);
    }
    for (u32 i = 0; i + 1 < sizeof f; ++i) {
        const u8* p = e.at(file + i, 1);
        if (!p || !*p) break;
        f[i] = char(*p);
    }
    for (u32 i = 0; i + 1 < sizeof fn; ++i) {
        const u8* p = e.at(function + i, 1);
        if (!p || !*p) break;
        fn[i] = char(*p);
    }
    e.trap("Assertion failed: %s, at: %s,%u,%s", c, file ? f : "unknown filename", line,
           function ? fn : "unknown function");
}
// __cxa_throw (exception, type, destructor): the engine was built to throw through JavaScript.
void Z_aZ_g(Z_a_instance_t* h, u32, u32, u32) { impl(h).trap("the engine threw a C++ exception"); }
// __syscall_fcntl64, __syscall_ioctl, __syscall_openat: the engine gets no files.
u32 Z_aZ_r(Z_a_instance_t*, u32, u32, u32) { return u32(-EBADF); }
u32 Z_aZ_C(Z_a_instance_t*, u32, u32, u32) { return u32(-EBADF); }
u32 Z_aZ_D(Z_a_instance_t*, u32, u32, u32, u32) { return u32(-EACCES); }
// _abort_js
void Z_aZ_w(Z_a_instance_t* h) { impl(h).trap("the engine aborted"); }
// _embind_finalize_value_object (type)
void Z_aZ_k(Z_a_instance_t* h, u32 type) {
    registered(h);
    // Only an object already registered is marked; an unknown type is ignored instead of adding an
    // empty entry.
    auto found = impl(h).valueObjects.find(type);
    if (found != impl(h).valueObjects.end()) found->second.finalized = true;
}
// _embind_register_bigint (type, name, size, min, max)
void Z_aZ_t(Z_a_instance_t* h, u32 type, u32 name, u32 size, u64, u64) {
    registered(h);
    impl(h).primitives[type] = {'j', impl(h).cString(name), size};
}
// _embind_register_bool (type, name, true value, false value)
void Z_aZ_I(Z_a_instance_t* h, u32 type, u32 name, u32, u32) {
    registered(h);
    impl(h).primitives[type] = {'b', impl(h).cString(name), 1};
}
// _embind_register_class (type, pointer type, const pointer type, base, ..., name, destructor signature, destructor)
void Z_aZ_i(Z_a_instance_t* h, u32 type, u32 pointerType, u32 constPointerType, u32, u32, u32, u32, u32, u32, u32,
            u32 name, u32, u32) {
    registered(h);
    Impl& e = impl(h);
    // Makes the entry if there is none yet. Constructors and methods do the same, so the order of
    // the registrations does not matter.
    TQ::Score::Class& c = e.classes[type];
    c.name = e.cString(name);
    c.pointerType = pointerType;
    c.constPointerType = constPointerType;
    e.pointerClass[pointerType] = type;
    e.pointerClass[constPointerType] = type;
}
// _embind_register_class_constructor (class, argument count, argument types, invoker signature, invoker, constructor)
void Z_aZ_m(Z_a_instance_t* h, u32 type, u32 argCount, u32 argTypes, u32 signature, u32 invoker, u32 constructor) {
    registered(h);
    Impl& e = impl(h);
    // Filed under the argument count; a second constructor with the same count would replace the
    // first.
    e.classes[type].constructors[argCount] = {argCount, e.u32Array(argCount, argTypes), e.cString(signature), invoker,
                                              constructor};
}
// _embind_register_class_function (class, name, argument count, argument types, invoker signature, invoker, context, ...)
void Z_aZ_b(Z_a_instance_t* h, u32 type, u32 name, u32 argCount, u32 argTypes, u32 signature, u32 invoker, u32 context,
            u32, u32, u32) {
    registered(h);
    Impl& e = impl(h);
    // Adds without replacing, so overloads of one name are all kept for method to choose from by
    // argument count.
    e.classes[type].methods.emplace(e.cString(name), TQ::Score::Callable{argCount, e.u32Array(argCount, argTypes),
                                                                         e.cString(signature), invoker, context});
}
// _embind_register_constant (name, type, value)
void Z_aZ_h(Z_a_instance_t* h, u32, u32, f64) { registered(h); }
// _embind_register_emval (type)
void Z_aZ_F(Z_a_instance_t* h, u32 type) {
    registered(h);
    impl(h).primitives[type] = {'e', "emscripten::val", 4};
}
// _embind_register_enum (type, name, size, signed)
void Z_aZ_n(Z_a_instance_t* h, u32 type, u32 name, u32 size, u32) {
    registered(h);
    impl(h).primitives[type] = {'n', impl(h).cString(name), size};
}
// _embind_register_enum_value (enum, name, value)
void Z_aZ_e(Z_a_instance_t* h, u32, u32, u32) { registered(h); }
// _embind_register_float (type, name, size)
void Z_aZ_s(Z_a_instance_t* h, u32 type, u32 name, u32 size) {
    registered(h);
    impl(h).primitives[type] = {'f', impl(h).cString(name), size};
}
// _embind_register_function (name, argument count, argument types, signature, invoker, function, ...)
void Z_aZ_u(Z_a_instance_t* h, u32 name, u32 argCount, u32 argTypes, u32 signature, u32 invoker, u32 function, u32,
            u32) {
    registered(h);
    Impl& e = impl(h);
    e.functions[e.cString(name)] = {argCount, e.u32Array(argCount, argTypes), e.cString(signature), invoker, function};
}
// _embind_register_integer (type, name, size, min, max)
void Z_aZ_j(Z_a_instance_t* h, u32 type, u32 name, u32 size, u32, u32) {
    registered(h);
    impl(h).primitives[type] = {'i', impl(h).cString(name), size};
}
// _embind_register_memory_view (type, data type, name)
void Z_aZ_f(Z_a_instance_t* h, u32 type, u32, u32 name) {
    registered(h);
    impl(h).primitives[type] = {'m', impl(h).cString(name), 4};
}
// _embind_register_std_string (type, name)
void Z_aZ_H(Z_a_instance_t* h, u32 type, u32 name) {
    registered(h);
    impl(h).primitives[type] = {'s', impl(h).cString(name), 4};
}
// _embind_register_std_wstring (type, character size, name)
void Z_aZ_o(Z_a_instance_t* h, u32 type, u32 size, u32 name) {
    registered(h);
    impl(h).primitives[type] = {'w', impl(h).cString(name), size};
}
// _embind_register_value_object (type, name, constructor signature, constructor, destructor signature, destructor)
void Z_aZ_l(Z_a_instance_t* h, u32 type, u32 name, u32 ctorSignature, u32 ctor, u32 dtorSignature, u32 dtor) {
    registered(h);
    Impl& e = impl(h);
    TQ::Score::ValueObject& vo = e.valueObjects[type];
    vo.name = e.cString(name);
    vo.constructorSignature = e.cString(ctorSignature);
    vo.constructor = ctor;
    vo.destructorSignature = e.cString(dtorSignature);
    vo.destructor = dtor;
}
// _embind_register_value_object_field (object, field name, getter type, getter signature, getter, getter context,
//                                      setter type, setter signature, setter, setter context)
void Z_aZ_c(Z_a_instance_t* h, u32 type, u32 name, u32 getterType, u32 getterSignature, u32 getter, u32 getterContext,
            u32 setterType, u32 setterSignature, u32 setter, u32 setterContext) {
    registered(h);
    Impl& e = impl(h);
    // Fields keep the order of registration, which is also the order in which they are later set
    // and read.
    e.valueObjects[type].fields.push_back({e.cString(name), getterType, e.cString(getterSignature), getter,
                                           getterContext, setterType, e.cString(setterSignature), setter,
                                           setterContext});
}
// _embind_register_void (type, name)
void Z_aZ_J(Z_a_instance_t* h, u32 type, u32 name) {
    registered(h);
    impl(h).primitives[type] = {'v', impl(h).cString(name), 0};
}
// _tzset_js (timezone, daylight, standard name, daylight name): always UTC.
void Z_aZ_v(Z_a_instance_t* h, u32 zone, u32 summerTime, u32 stdName, u32 dstName) {
    Impl& e = impl(h);
    e.writeU32(zone, 0);
    e.writeU32(summerTime, 0);
    // Four bytes are the three letters and the NUL. A name whose address is out of bounds is left
    // out.
    for (u32 name : {stdName, dstName})
        if (u8* p = e.at(name, 4)) std::memcpy(p, "UTC", 4);
}
// emscripten_asm_const_int: the module's canvas drawing, which only a browser has.
u32 Z_aZ_d(Z_a_instance_t* h, u32, u32, u32) { impl(h).trap("the engine tried to draw on a browser canvas"); }
// emscripten_date_now: wall-clock milliseconds.
f64 Z_aZ_E(Z_a_instance_t*) {
    using namespace std::chrono;
    // Measured in microseconds and divided, so the result keeps fractions of a millisecond.
    return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
}
// emscripten_resize_heap (requested size): grows as the published glue does, never beyond 1 GB.
u32 Z_aZ_x(Z_a_instance_t* h, u32 requested) {
    Impl& e = impl(h);
    wasm_rt_memory_t& memory = e.module.w2c_K;
    const std::uint64_t oldSize = memory.size;
    // The smaller of the 1 GB limit and the module's own maximum, worked out in 64 bits because
    // pages times 65536 may not fit in 32.
    const std::uint64_t limit =
        std::min<std::uint64_t>(TQ::Score::kHeapLimit, std::uint64_t(memory.max_pages) * TQ::Score::kPage);
    // Answering 0 tells the module that its memory could not grow.
    if (requested > limit) return 0;
    // Tries three sizes, with 20, 10 and 5 percent to spare, so a host short of memory may still
    // grant a smaller one.
    for (double cutDown = 1; cutDown <= 4; cutDown *= 2) {
        // With 16777216 bytes in use and 17000000 requested, the first try aims at 20132659 bytes,
        // which rounds up to 308 pages; 256 are in use, so 52 are added.
        double overGrown = double(oldSize) * (1 + 0.2 / cutDown);
        // The spare room is held to 96 MB above the request, so a large heap does not grow by a
        // fifth each time.
        overGrown = std::min(overGrown, double(requested) + 100663296.0);
        std::uint64_t newSize = std::max<std::uint64_t>(requested, std::uint64_t(overGrown));
        newSize =
            std::min<std::uint64_t>(limit, (newSize + TQ::Score::kPage - 1) / TQ::Score::kPage * TQ::Score::kPage);
        // Nothing to add, because the memory already covers the request; this counts as success.
        if (newSize <= oldSize) return 1;
        // The runtime answers with the old page count, or with -1 if it could not grow, and then
        // the next smaller size is tried.
        if (wasm_rt_grow_memory(&memory, u32((newSize - oldSize) / TQ::Score::kPage)) != u32(-1)) return 1;
    }
    return 0;
}
// environ_get, environ_sizes_get: an empty environment.
u32 Z_aZ_y(Z_a_instance_t*, u32, u32) { return 0; }
u32 Z_aZ_z(Z_a_instance_t* h, u32 count, u32 size) {
    impl(h).writeU32(count, 0);
    impl(h).writeU32(size, 0);
    return 0;
}
// exit (code)
void Z_aZ_G(Z_a_instance_t* h, u32 code) { impl(h).trap("the engine exited (%d)", int(code)); }
// fd_close, fd_read, fd_seek: no files.
u32 Z_aZ_p(Z_a_instance_t*, u32) { return kWasiBadF; }
u32 Z_aZ_B(Z_a_instance_t*, u32, u32, u32, u32) { return kWasiBadF; }
u32 Z_aZ_A(Z_a_instance_t*, u32, u64, u32, u32) { return kWasiSPipe; }
// fd_write (fd, iovecs, count, written): standard output and error go to the bounded console
// buffer, never to the host's streams.
u32 Z_aZ_q(Z_a_instance_t* h, u32 fd, u32 iovs, u32 count, u32 written) {
    Impl& e = impl(h);
    if (fd != 1 && fd != 2) return kWasiBadF;
    std::uint64_t total = 0;
    for (u32 i = 0; i < count; ++i) {
        u32 base = 0, length = 0;
        // Each entry is 8 bytes, a 32-bit address followed by a 32-bit length.
        if (!e.readU32(iovs + 8 * i, base) || !e.readU32(iovs + 8 * i + 4, length)) return 21;  // WASI EFAULT
        const u8* bytes = e.at(base, length);
        // Entries before the bad one have already gone to the console by then, but the count of
        // written bytes is not reported.
        if (!bytes) return 21;
        e.appendConsole(bytes, length);
        total += length;
    }
    // Reports all bytes as written, even those the full console dropped, so the module sees no
    // short write and does not try again.
    e.writeU32(written, u32(total));
    return 0;
}

}  // extern "C"
