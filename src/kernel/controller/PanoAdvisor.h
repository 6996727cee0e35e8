#pragma once
// The advisor of a panorama document: an HTML report ("General information",
// "Stitching quality") and a one-line summary of the same findings (global RMS
// verdict, bad links, pictures without links, sub-panoramas). The caller holds the
// document's mutex.

#include <QtCore/QString>

class PanoDef;

void BuildAdvisorTexts(const PanoDef& pano, QString& report, QString& summary);
