// The compiler's stacks (tokens and argument counts). They belong to a parser and keep their
// room between compilations, so compiling again does not allocate them anew.
#pragma once

#include "engine/formula/ParserError.h"

#include <cstddef>
#include <vector>

namespace mu {

template <typename T>
class ParserStack {
public:
    void push(const T& value) { m_Stack.push_back(value); }

    /// Removes and returns the top. An empty stack means the expression left an operator
    /// without its operands: raised as a parser error rather than read past the end.
    T pop() {
        if (m_Stack.empty()) throwEmpty();
        T value = std::move(m_Stack.back());
        m_Stack.pop_back();
        return value;
    }

    T& top() {
        if (m_Stack.empty()) throwEmpty();
        return m_Stack.back();
    }
    const T& top() const {
        if (m_Stack.empty()) throwEmpty();
        return m_Stack.back();
    }

    std::size_t size() const { return m_Stack.size(); }
    bool empty() const { return m_Stack.empty(); }
    void clear() { m_Stack.clear(); }

private:
    [[noreturn]] static void throwEmpty() { throw ParserError("No value to assign (stack is empty)."); }

    std::vector<T> m_Stack;
};

}  // namespace mu
