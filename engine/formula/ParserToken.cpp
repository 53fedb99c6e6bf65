/*
 * Fills a token in place and guards its typed reads. Each setter replaces the code, type, index
 * and callback, so a reused token keeps nothing of its earlier role, and the getters check the
 * code or the callback before they hand out a field.
 */
#include "engine/formula/ParserToken.h"

#include "engine/formula/ParserError.h"

namespace mu {

ParserToken& ParserToken::Set(CmdCode code, const std::string& text) {
    m_iCode = code;
    m_iType = ValueType::None;
    m_pTok = nullptr;
    m_iIdx = -1;
    m_strTok = text;
    // GetCode and GetType prefer the callback, so one left in place would go on answering for the
    // code and type just set.
    m_pCallback.reset();
    return *this;
}

ParserToken& ParserToken::Set(const ParserCallback& callback, const std::string& text) {
    m_pCallback = callback;
    m_iCode = callback.GetCode();
    m_iType = ValueType::None;
    m_pTok = nullptr;
    m_iIdx = -1;
    m_strTok = text;
    return *this;
}

ParserToken& ParserToken::SetVal(double value, const std::string& text) {
    m_iCode = cmVAL;
    m_iType = ValueType::Number;
    m_fVal = value;
    m_pTok = nullptr;
    m_iIdx = -1;
    m_strTok = text;
    m_pCallback.reset();
    return *this;
}

ParserToken& ParserToken::SetString(const std::string& text, int index) {
    m_iCode = cmSTRING;
    m_iType = ValueType::String;
    m_strTok = text;
    m_iIdx = index;
    m_pTok = nullptr;
    m_pCallback.reset();
    return *this;
}

double ParserToken::GetVal() const {
    if (GetCode() != cmVAL) throw ParserError(ParserErrorCode::NumberExpected);
    return m_fVal;
}

int ParserToken::GetIdx() const {
    // -1 marks an index not set. The token reader passes the buffer's size after its push, so the
    // first string has index 1.
    if (GetCode() != cmSTRING || m_iIdx < 0) throw ParserError(ParserErrorCode::InternalError);
    return m_iIdx;
}

int ParserToken::GetArgCount() const {
    if (!HasFuncAddr()) throw ParserError(ParserErrorCode::InternalError);
    return m_pCallback->GetArgc();
}

GenericFunction ParserToken::GetFuncAddr() const {
    if (!HasFuncAddr()) throw ParserError(ParserErrorCode::InternalError);
    return m_pCallback->GetAddr();
}

}  // namespace mu
