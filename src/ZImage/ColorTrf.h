#pragma once
// Colour correction of one picture: camera response with input and output gamma,
// exposure ratio, exposure offsets and white balance, baked into 256-entry tables.

#include "ZImage/ZLut.h"

#include <QtCore/QList>
#include <QtCore/QString>

class ColorTrf : public ZLut
{
public:
    ColorTrf();
    ColorTrf(const ColorTrf& other);
    ColorTrf& operator=(const ColorTrf& other);
    ~ColorTrf() override;

    void ResetGamma();
    void SetGamma(float in, float out);
    void SetModelType(int type);
    void ResetParams();

    int MemorySize() const { return ZLut::MemorySize() + 16; }

    // Parameter set 2 is "all"; any other set is "exposure" (no offsets).
    int ParamCount(int set) const;
    void GetParams(float* out, int set) const;
    void SetParams(const float* in, int set);

    void Apply() override;

    void PixelToRadiance(float& r, float& g, float& b) const;
    void RadianceToPixel(float& r, float& g, float& b) const;

    // "gammaIn gammaOut params..." as stored in project files.
    QString ToString() const;
    // Reads the text form back; false when the values do not fit the type or are
    // unusable (a gamma <= 0 or not finite).
    bool SetFromList(int type, QList<float> values);
    QString ToDebugString() const;

    // The warp of a value by an exposure offset; W(., -o) inverts W(., o).
    static float Warp(float a, float offset);

    int enabled = 0;
    int modelType = 2;
    float gammaIn = 2.2f;
    float gammaOut = 2.2f;
    float dT = 1.0f;
    float oeG = 0.0f;
    float wbR = 1.0f;
    float wbB = 1.0f;
    float oeR = 0.0f;
    float oeB = 0.0f;

private:
    enum Param { P_dT, P_oeG, P_wbR, P_wbB, P_oeR, P_oeB };
    void CopyParams(const ColorTrf& other);
    // Free parameters of the model for the set, in the order of vectors and texts.
    int FreeParams(int set, Param* out) const;
    float& Field(Param p);
    float FieldValue(Param p) const;
    void ClampParams(bool zeroRatioIsMissing);
    float SafeDT() const;
};
