// The reference half of the expression benchmark: muParser behind plain functions. It is built
// as a shared object of its own because muParser's classes live in a namespace of the same name
// as ours; only these functions cross over, so neither side ever binds to the other's classes.
#include <muParser.h>

#include <memory>

#define QV_BENCH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const char* const kNames[] = {"a", "b", "c", "d", "e"};

template <typename Define>
void* create(const char* expression, Define define) {
    try {
        auto parser = std::make_unique<mu::Parser>();
        define(*parser);
        parser->SetExpr(expression);
        parser->Eval();
        return parser.release();
    } catch (const mu::Parser::exception_type&) {
        return nullptr;
    }
}

}  // namespace

/// A parser for the expression with the variables a to e bound to vars[0..4]; null on error.
QV_BENCH_EXPORT void* referenceCreate(const char* expression, double* vars) {
    return create(expression, [vars](mu::Parser& p) {
        for (int i = 0; i < 5; ++i) p.DefineVar(kNames[i], &vars[i]);
    });
}

/// The same with a to e as functions without arguments (functions[0..4]), never folded away.
QV_BENCH_EXPORT void* referenceCreateWithFunctions(const char* expression, double (*const* functions)()) {
    return create(expression, [functions](mu::Parser& p) {
        for (int i = 0; i < 5; ++i) p.DefineFun(kNames[i], functions[i], false);
    });
}

QV_BENCH_EXPORT double referenceEval(void* handle) { return static_cast<mu::Parser*>(handle)->Eval(); }

/// Sets the expression again, so that the next evaluation parses it anew, and evaluates it.
QV_BENCH_EXPORT double referenceCompileAndEval(void* handle, const char* expression) {
    auto* parser = static_cast<mu::Parser*>(handle);
    parser->SetExpr(expression);
    return parser->Eval();
}

QV_BENCH_EXPORT void referenceDestroy(void* handle) { delete static_cast<mu::Parser*>(handle); }
