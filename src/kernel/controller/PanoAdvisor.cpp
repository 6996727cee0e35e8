/*
 * Turns the link data of a panorama into an HTML report and a short summary. Pictures are the
 * nodes of a graph and control points its edges: a flood fill splits them into connected groups,
 * and the largest group is taken as the main panorama whose pairs are checked for a high RMS.
 * BuildAdvisorTexts gathers all figures first and writes both texts at the end, so the text part
 * reads finished values. The document is read and not changed, and picture numbers are shown to
 * the user counted from 1.
 */
#include "kernel/controller/PanoAdvisor.h"

#include "kernel/document/ImageDef.h"
#include "kernel/document/PanoDef.h"

#include <QtCore/QCoreApplication>

#include <algorithm>
#include <vector>

namespace PanoAdvisorDetail
{
// Looks the text up in the translation context "OptimizePanorama", which differs from the name of
// this namespace. With another context the lookup would miss the translations filed under this one
// and return the source text.
QString tr(const char* text)
{
    return QCoreApplication::translate("OptimizePanorama", text);
}

// Control points stored under [i][j], in that order; the mirrored cell is not looked at. A
// negative index, a missing row or a short row counts as 0, so the table may be smaller than the
// number of pictures.
int Count(const PanoDef& pano, int i, int j)
{
    if (i < 0 || j < 0 || static_cast<size_t>(i) >= pano.NbPoints.size() ||
        static_cast<size_t>(j) >= pano.NbPoints[size_t(i)].size())
        return 0;
    return pano.NbPoints[size_t(i)][size_t(j)];
}

// Either order of the pair is enough, so the graph walked by Parts has no direction even if the
// table is filled on one side of its diagonal.
bool Linked(const PanoDef& pano, int i, int j)
{
    return Count(pano, i, j) != 0 || Count(pano, j, i) != 0;
}

// A pair without an entry gives 0.0, which is below the limit for bad links and so is not
// reported. A negative index becomes a huge size_t and ends in the same branch.
double LinkRms(const PanoDef& pano, int i, int j)
{
    if (static_cast<size_t>(i) >= pano.matches.size() ||
        static_cast<size_t>(j) >= pano.matches[size_t(i)].size())
        return 0.0;
    return pano.matches[size_t(i)][size_t(j)].rms;
}

// Connected groups of at least two pictures, largest first.
std::vector<std::vector<int>> Parts(const PanoDef& pano, int n)
{
    // Marks the pictures not yet placed in a group; the outer loop starts a new flood fill at each
    // one still marked.
    std::vector<char> remaining(size_t(n), 1);
    std::vector<std::vector<int>> parts;
    for (int start = 0; start < n; ++start)
    {
        if (!remaining[size_t(start)])
            continue;
        // Membership is kept as flags by picture, not in the order of discovery, so the group read
        // from it below comes out in ascending order. BuildAdvisorTexts relies on that to get
        // pairs with i < j.
        std::vector<char> member(size_t(n), 0);
        member[size_t(start)] = 1;
        remaining[size_t(start)] = 0;
        std::vector<int> stack{start};
        while (!stack.empty())
        {
            const int a = stack.back();
            stack.pop_back();
            // With five pictures and the links 0-2 and 2-3, the fill from 0 reaches 2, then 3
            // through 2, and gives {0, 2, 3}. Pictures are flagged when pushed, so none enters the
            // stack twice and loops in the graph end.
            for (int b = 0; b < n; ++b)
                if (!member[size_t(b)] && Linked(pano, a, b))
                {
                    member[size_t(b)] = 1;
                    remaining[size_t(b)] = 0;
                    stack.push_back(b);
                }
        }
        std::vector<int> part;
        for (int i = 0; i < n; ++i)
            if (member[size_t(i)])
                part.push_back(i);
        // A picture alone forms no panorama and is dropped here; the search for orphans in
        // BuildAdvisorTexts handles such pictures.
        if (part.size() >= 2)
            parts.push_back(std::move(part));
    }
    // The sort is stable, so among groups of equal size the one holding the lowest picture index
    // stays first and the choice of the main panorama is repeatable.
    std::stable_sort(parts.begin(), parts.end(),
                     [](const std::vector<int>& a, const std::vector<int>& b) {
                         return a.size() > b.size();
                     });
    return parts;
}
} // namespace PanoAdvisorDetail

// Replaces the content of both strings. The figures are collected first: counts, groups, orphans,
// bad links and the verdict; the texts are then put together from them.
void BuildAdvisorTexts(const PanoDef& pano, QString& report, QString& summary)
{
    using PanoAdvisorDetail::Count;
    using PanoAdvisorDetail::tr;
    const int n = pano.ImageCount();
    const int s = static_cast<int>(pano.stacks.size());

    int links = 0;
    qint64 points = 0;
    // Walks the half of the table with i < j, so a pair stored in both orders is counted once.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (Count(pano, i, j) > 0)
            {
                ++links;
                points += Count(pano, i, j);
            }
    const float overlap = pano.AverageOverlap();
    const std::vector<std::vector<int>> parts = PanoAdvisorDetail::Parts(pano, n);
    const int P = static_cast<int>(parts.size());

    // Orphans: no control point with another picture and no stack hard link.
    const OptimOptions& options = pano.optimOptions;
    QString orphans, leftOut;
    for (int i = 0; i < n; ++i)
    {
        // A picture counts as linked at its first pair with points. Failing that, membership in a
        // stack hard link group is enough, provided the hard link stage is switched on.
        bool linked = false;
        for (int t = 0; t < n && !linked; ++t)
            linked = t != i && Count(pano, i, t) > 0;
        if (!linked && options.stageHardlinks)
            for (const QList<qint32>& group : options.stackHardLinks)
                if (group.contains(i))
                    linked = true;
        if (!linked)
            orphans += QStringLiteral("%1 ").arg(i + 1);
        // A picture goes on this list if it is unlinked and also hidden, so an orphan that is
        // still visible appears among the orphans alone. The file name is escaped because it is
        // placed in HTML.
        if (!linked && !pano.IsImageVisible(i) && pano.Image(i))
            leftOut += QStringLiteral("<li>%1 %2</li>").arg(i + 1).arg(pano.Image(i)->GetFileName().toHtmlEscaped());
    }

    struct BadLink
    {
        int i, j;
        double rms;
    };
    std::vector<BadLink> bad;
    if (P >= 1)
    {
        // Pairs are taken from the largest group alone; links inside smaller sub-panoramas are not
        // judged.
        const std::vector<int>& main = parts[0];
        for (size_t a = 0; a < main.size(); ++a)
            for (size_t b = a + 1; b < main.size(); ++b)
            {
                const int i = main[a], j = main[b];
                const double rms = PanoAdvisorDetail::LinkRms(pano, i, j);
                // The limit is strict: an RMS of exactly 10.0 passes. The count is checked too, so
                // an RMS left on a pair without points is ignored.
                if (Count(pano, i, j) > 0 && rms > 10.0)
                    bad.push_back({i, j, rms});
            }
        std::stable_sort(bad.begin(), bad.end(),
                         [](const BadLink& x, const BadLink& y) { return x.rms > y.rms; });
    }
    QString longList, shortList;
    // Worst links come first after the sort, so the cut at 20 drops the mildest ones.
    for (size_t k = 0; k < bad.size() && k < 20; ++k)
    {
        const BadLink& l = bad[k];
        // Each single arg() fills all places of the lowest number left: first %1, then %2, in the
        // link target and in the visible text. The last call fills %3 to %5. Pictures 0 and 3 with
        // an RMS of 12.5 read "12.5 : images 1 and 4".
        longList += QStringLiteral("<li>%3 : <a style='color:#XXXXXX' "
                                   "href='<opencontrolpointeditor_%1_%2>'>%4 %1 %5 %2</a></li>")
                        .arg(l.i + 1)
                        .arg(l.j + 1)
                        .arg(QString::number(l.rms, 'g', 6), tr("images"), tr("and"));
        shortList += QStringLiteral("<a style='color:#XXXXXX' "
                                    "href='<opencontrolpointeditor_%1_%2>'>(%1,%2)</a> ")
                         .arg(l.i + 1)
                         .arg(l.j + 1);
    }
    // With 23 bad links, 20 are listed and the rest is given as 3 more.
    if (bad.size() > 20)
    {
        const QString more = QStringLiteral("... %1").arg(tr("%1 more links").arg(int(bad.size()) - 20));
        longList += more;
        shortList += more;
    }

    const double R = pano.totalRMS;
    const bool F = pano.needsOptimization;
    QString icon, verdict;
    // A negative RMS is treated like a pending optimisation. The icon has fewer steps than the
    // verdict below, so both have to be read together: 5.5 gives the orange flag but the text
    // "good".
    if (F || R < 0)
        icon = QStringLiteral("<img src='UI:rms_warning.png'>");
    else if (R < 5)
        icon = QStringLiteral("<img src='UI:rms_flag-green.png'>");
    else if (R < 10)
        icon = QStringLiteral("<img src='UI:rms_flag-orange.png'>");
    else
        icon = QStringLiteral("<img src='UI:rms_flag-red.png'>");
    const QString V =
        QStringLiteral("<span style='font-size:14px; font-weight:bold'>%1</span>&nbsp;&nbsp;")
            .arg(R, 6, 'f', 2) +
        icon;
    if (F || R < 0)
        verdict = tr("Panorama needs to be optimized : %1");
    else if (R < 3)
        verdict = tr("Global RMS is excellent : %1");
    else if (R < 4)
        verdict = tr("Global RMS is very good : %1");
    else if (R < 6)
        verdict = tr("Global RMS is good : %1");
    else if (R < 8)
        verdict = tr("Global RMS is not so good. Some links could be bad : %1");
    else if (R < 10)
        verdict = tr("Global RMS is poor. You should review this panorama : %1");
    else
        verdict = tr("Global RMS is very poor. Something is wrong with this panorama : %1");
    // The verdict texts carry one %1, which takes the formatted number together with its icon.
    verdict = verdict.arg(V);
    const QString optimizeLink =
        QStringLiteral("<a href='<panorama_optimize>'><img src='UI:links_optimize.png'></a>");

    report = QStringLiteral("<h2>") + tr("General information") + QStringLiteral("</h2>");
    report += QStringLiteral("<ul><li>%1 ").arg(n) + tr("images");
    // As many stacks as pictures means that each stands alone, so the stacks are not mentioned.
    if (n != s)
        report += QStringLiteral(" ") + tr("in") + QStringLiteral(" %1 ").arg(s) + tr("stacks");
    report += QStringLiteral("</li>");
    report += QStringLiteral("<li>%1 ").arg(links) + tr("links between images") + QStringLiteral("</li>");
    report += QStringLiteral("<li>%1 ").arg(points) + tr("control points") + QStringLiteral("</li>");
    report += QStringLiteral("<li>%1 ").arg(double(overlap), 6, 'f', 1) +
              tr("% average overlapping") + QStringLiteral("</li></ul>");
    report += QStringLiteral("<h2>") + tr("Stitching quality") + QStringLiteral("</h2>");
    summary.clear();
    if (P == 0)
    {
        report += tr("No link at all !");
        summary += tr("No link at all !");
    }
    else
    {
        report += QStringLiteral("<p>%1</p>").arg(verdict);
        summary += QStringLiteral("RMS : %1").arg(V);
        if (F)
        {
            report += QStringLiteral("<p>") + optimizeLink + QStringLiteral(" : ") +
                      tr("You need to optimize the panorama again because control points have "
                         "changed.") +
                      QStringLiteral("</p>");
            summary += optimizeLink + tr("needed") + QStringLiteral(", ");
        }
        if (!bad.empty())
        {
            report += QStringLiteral("<p>") +
                      tr("Some bad links are present in the panorama. You should have a look at "
                         "them :") +
                      QStringLiteral("</p>") + QStringLiteral("<ul>%1</ul>").arg(longList);
            summary += QStringLiteral(", Bad links : %1").arg(shortList);
        }
    }
    // Stands outside the branch above, so the orphans are listed even when there is no group at
    // all.
    if (!orphans.isEmpty())
    {
        report += tr("<p>Some images have no link: <span style='font-size:14px; "
                     "font-weight:bold'>%1</span></p>")
                      .arg(orphans);
        summary += tr(", Orphan : %1").arg(orphans);
    }
    if (!leftOut.isEmpty())
        report += tr("<p>Pictures without any link are left out of the render:</p>") +
                  QStringLiteral("<ul>%1</ul>").arg(leftOut);
    if (P >= 2)
    {
        report += tr("<p>This panorama has sub-panoramas without any link between them and the "
                     "main panorama. Here's the detail:</p><ul>");
        // Groups are numbered from 0, so "Panorama 0" is the main one, while the pictures in it
        // are numbered from 1.
        for (int k = 0; k < P; ++k)
        {
            report += tr("<li>Panorama %1 :<br/>").arg(k);
            for (int picture : parts[size_t(k)])
                report += QStringLiteral(" %1").arg(picture + 1);
            report += QStringLiteral("</li>");
        }
        report += QStringLiteral("</ul>");
        summary += tr(", sub-panoramas");
    }
}
