#include "model_parameters.h"

#include <cmath>

#include "torlek_error.h"

namespace torlek {

const std::array<ParameterField, ParameterCount> ParameterFields = {{
    {L"中心点x坐标：", L"0", &ModelParameters::CenterX},
    {L"中心点y坐标：", L"0", &ModelParameters::CenterY},
    {L"矩形的宽：", L"1", &ModelParameters::RectWidth},
    {L"矩形的高：", L"1", &ModelParameters::RectHeight},
    {L"单元类型号：", L"182", &ModelParameters::ElementType},
    {L"网格宽度：", L"0.1", &ModelParameters::MeshSize},
    {L"弹模(GPa)：", L"210", &ModelParameters::ModulusGPa},
    {L"泊松比：", L"0.3", &ModelParameters::PoissonRatio},
    {L"拉力(MPa)：", L"10", &ModelParameters::TensionMPa},
}};

const ParameterField& FieldOf(std::wstring ModelParameters::*member) {
    for (const ParameterField& field : ParameterFields) {
        if (field.member == member) return field;
    }
    // Every member has a row in the table; reaching here is a programming error.
    std::terminate();
}

std::wstring FieldName(const ParameterField& field) {
    std::wstring name = field.caption;
    if (!name.empty() && name.back() == L'：') name.pop_back();
    return name;
}

ModelParameters DefaultParameters() {
    ModelParameters parameters;
    for (const ParameterField& field : ParameterFields) parameters.*field.member = field.defaultText;
    return parameters;
}

namespace {

std::wstring ScaledText(double value, double scale, const ParameterField& field, const std::wstring& typed,
                        const wchar_t* unit) {
    const double scaled = value * scale;
    if (!std::isfinite(scaled)) {
        throw OverflowError(L"“" + FieldName(field) + L"”一栏的“" + typed + L"”太大：换算成" + unit +
                            L"后超出双精度数的范围（溢出）。请输入较小的数。");
    }
    return NumberToText(scaled);
}

}  // namespace

std::wstring ModulusText(const ModelParameters& parameters, const NumberFormat& format) {
    const ParameterField& field = FieldOf(&ModelParameters::ModulusGPa);
    const double gpa = TextToNumber(parameters.ModulusGPa, format, field);
    return ScaledText(gpa, ModulusScale, field, parameters.ModulusGPa, L"帕（Pa）");
}

std::wstring PressureText(const ModelParameters& parameters, const NumberFormat& format) {
    const ParameterField& field = FieldOf(&ModelParameters::TensionMPa);
    const double mpa = TextToNumber(parameters.TensionMPa, format, field);
    return ScaledText(std::floor(mpa), PressureScale, field, parameters.TensionMPa, L"帕（Pa）");
}

}  // namespace torlek
