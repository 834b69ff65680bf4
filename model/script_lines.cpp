#include "script_lines.h"

#include <initializer_list>

#include "torlek_error.h"

namespace torlek {

namespace {

using Member = std::wstring ModelParameters::*;

void RefuseCommandBreaks(const ParameterField& field, const std::wstring& text) {
    for (const wchar_t c : text) {
        if (c == L'\r' || c == L'\n') {
            throw FieldTextError(L"“" + FieldName(field) + L"”一栏含有换行符，会在脚本里多出一行命令。请删去换行符。");
        }
        if (c == L'$') {
            throw FieldTextError(L"“" + FieldName(field) +
                                 L"”一栏含有“$”，求解器把它当作命令分隔符，"
                                 L"会在脚本里多出一条命令。请删去“$”。");
        }
    }
}

ScriptLine Fixed(std::wstring text) { return {std::move(text), {}}; }

// `command` followed by the fields' texts joined with commas.
ScriptLine Verbatim(const wchar_t* command, const ModelParameters& parameters, std::initializer_list<Member> members) {
    ScriptLine line{command, {}};
    bool first = true;
    for (const Member member : members) {
        const ParameterField& field = FieldOf(member);
        RefuseCommandBreaks(field, parameters.*member);
        if (!first) line.text += L',';
        line.text += parameters.*member;
        line.verbatimFields.push_back(&field);
        first = false;
    }
    return line;
}

}  // namespace

ScriptLine InputScriptLine(int lineNumber, const ModelParameters& p, const NumberFormat& format) {
    using M = ModelParameters;
    switch (lineNumber) {
        case 1:
            return Fixed(L"finish");
        case 2:
            return Fixed(L"/clear");
        case 3:
            return Fixed(L"/prep7");
        case 4:
            return Verbatim(L"et,1,", p, {&M::ElementType});
        case 5:
            return Fixed(L"mp,ex,1," + ModulusText(p, format));
        case 6:
            return Verbatim(L"mp,nuxy,1,", p, {&M::PoissonRatio});
        case 7:
            return Verbatim(L"blc5,", p, {&M::CenterX, &M::CenterY, &M::RectWidth, &M::RectHeight});
        case 8:
            return Verbatim(L"lesize,all,", p, {&M::MeshSize});
        case 9:
            return Fixed(L"mshape,0");
        case 10:
            return Fixed(L"mshkey,1");
        case 11:
            return Fixed(L"amesh,all");
        case 12:
            return Fixed(L"dl,1,,all,");
        case 13:
            return Fixed(L"sfl,3,pres," + PressureText(p, format));
        case 14:
            return Fixed(L"finish");
        case 15:
            return Fixed(L"/solu");
        case 16:
            return Fixed(L"solve");
        case 17:
            return Fixed(L"save");
        default:
            std::terminate();  // callers loop over 1 .. ScriptLineCount
    }
}

}  // namespace torlek
