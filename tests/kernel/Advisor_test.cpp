// The advisor's report and summary for rigs with good links, bad links, pictures
// without links and separate sub-panoramas.

#include "kernel/controller/PanoAdvisor.h"
#include "kernel/document/PanoDef.h"

#include "support/PanoDefFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace AdvisorTestDetail
{
// n pictures, one stack each, the given links with their point counts and RMS.
struct Links
{
    // It is public because the tests go on to change fx.pano directly, for example its stacks or
    // its total RMS.
    PanoFixture fx;
    explicit Links(int n)
    {
        for (int i = 0; i < n; ++i)
            fx.Add(400, 300, QStringLiteral("/p/%1.jpg").arg(i));
        fx.Finish();
        // One picture per stack makes both counts equal, and the report then gives only the number
        // of images, without the "in 2 stacks" wording.
        for (int i = 0; i < n; ++i)
            fx.pano.stacks.push_back({i});
        // These defaults give the verdict "excellent" with a green flag. Tests of other verdicts
        // overwrite both values after construction.
        fx.pano.needsOptimization = false;
        fx.pano.totalRMS = 1.0;
    }
    // Indices count from 0, while the texts count pictures from 1. Point counts go into both
    // halves of the table but the RMS only into [i][j], and the callers here pass the smaller
    // index first. The returned reference lets a case chain several links.
    Links& Link(int i, int j, int points, double rms)
    {
        fx.pano.NbPoints[size_t(i)][size_t(j)] = points;
        fx.pano.NbPoints[size_t(j)][size_t(i)] = points;
        fx.pano.matches[size_t(i)][size_t(j)].rms = rms;
        return *this;
    }
};
} // namespace AdvisorTestDetail

TEST(Advisor, TextsForTypicalRigs)
{
    using AdvisorTestDetail::Links;
    // The report is checked by fragments that must or must not appear, whereas the summary has to
    // match as a whole, including its trailing spaces.
    struct Case
    {
        const char* name;
        std::function<void(Links&)> build;
        int pictures;
        QStringList reportHas;
        QStringList reportLacks;
        QString summary;
    };
    const QString green = QStringLiteral("<img src='UI:rms_flag-green.png'>");
    // This is the total RMS of 1.0 set by the Links constructor, printed with two decimals and
    // padded on the left.
    const QString value = QStringLiteral(
        "<span style='font-size:14px; font-weight:bold'>  1.00</span>&nbsp;&nbsp;");
    // In the good rig, 30 + 20 + 10 gives 60 control points, so each pair counts once although its
    // points are stored twice. In the bad link case, 12.5 is listed and 10.0 is not, so a link at
    // exactly 10 still passes. An orphan beside a single connected group does not count as a
    // sub-panorama. The last case checks that a document with no pictures still produces texts.
    const Case cases[] = {
        {"good rig",
         [](Links& l) { l.Link(0, 1, 30, 1.0).Link(1, 2, 20, 2.0).Link(0, 2, 10, 3.0); },
         3,
         {QStringLiteral("<ul><li>3 images</li><li>3 links between images</li><li>60 control "
                         "points</li>"),
          QStringLiteral("<p>Global RMS is excellent : ") + value + green + QStringLiteral("</p>")},
         {QStringLiteral("bad links"), QStringLiteral("no link"), QStringLiteral("sub-panoramas")},
         QStringLiteral("RMS : ") + value + green},
        {"bad link",
         [](Links& l) { l.Link(0, 1, 30, 12.5).Link(1, 2, 20, 10.0); },
         3,
         {QStringLiteral("<ul><li>12.5 : <a style='color:#XXXXXX' "
                         "href='<opencontrolpointeditor_1_2>'>images 1 and 2</a></li></ul>")},
         {QStringLiteral("opencontrolpointeditor_2_3")},
         QStringLiteral("RMS : ") + value + green +
             QStringLiteral(", Bad links : <a style='color:#XXXXXX' "
                            "href='<opencontrolpointeditor_1_2>'>(1,2)</a> ")},
        {"disconnected picture",
         [](Links& l) { l.Link(0, 1, 30, 1.0); },
         3,
         {QStringLiteral("<p>Some images have no link: <span style='font-size:14px; "
                         "font-weight:bold'>3 </span></p>")},
         {QStringLiteral("sub-panoramas")},
         QStringLiteral("RMS : ") + value + green + QStringLiteral(", Orphan : 3 ")},
        {"two sub-panoramas and an orphan",
         [](Links& l) { l.Link(0, 1, 30, 1.0).Link(2, 3, 30, 1.0); },
         5,
         {QStringLiteral("<li>Panorama 0 :<br/>"), QStringLiteral("<li>Panorama 1 :<br/>"),
          QStringLiteral(" 3 4</li>"), QStringLiteral(" 1 2</li>")},
         {},
         QStringLiteral("RMS : ") + value + green +
             QStringLiteral(", Orphan : 5 , sub-panoramas")},
        {"no picture",
         [](Links&) {},
         0,
         {QStringLiteral("<ul><li>0 images</li><li>0 links between images</li><li>0 control "
                         "points</li><li>   0.0 % average overlapping</li></ul>"),
          QStringLiteral("No link at all !")},
         {QStringLiteral("no link:"), QStringLiteral(" in ")},
         QStringLiteral("No link at all !")},
    };
    for (const Case& c : cases)
    {
        Links l(c.pictures);
        c.build(l);
        QString report, summary;
        BuildAdvisorTexts(l.fx.pano, report, summary);
        // These are EXPECT checks, so one run reports every missing fragment of a case, along with
        // the report it was searched in.
        for (const QString& part : c.reportHas)
            EXPECT_TRUE(report.contains(part)) << c.name << "\n" << part.toStdString() << "\n"
                                               << report.toStdString();
        for (const QString& part : c.reportLacks)
            EXPECT_FALSE(report.contains(part)) << c.name << " " << part.toStdString();
        EXPECT_EQ(summary, c.summary) << c.name;
    }
}

TEST(Advisor, VerdictAndIconByRmsAndOptimisationFlag)
{
    struct Case
    {
        double rms;
        bool needsOptimization;
        const char* verdict;
        const char* icon;
    };
    // The values step through the verdict bands: orange covers 5 to 9, and 10.0 already counts as
    // very poor and red. A negative RMS gives the same verdict and warning icon as the flag does,
    // even with needsOptimization false.
    const Case cases[] = {
        {2.0, false, "Global RMS is excellent", "rms_flag-green"},
        {3.0, false, "Global RMS is very good", "rms_flag-green"},
        {5.0, false, "Global RMS is good", "rms_flag-orange"},
        {7.0, false, "Global RMS is not so good", "rms_flag-orange"},
        {9.0, false, "Global RMS is poor", "rms_flag-orange"},
        {10.0, false, "Global RMS is very poor", "rms_flag-red"},
        {-1.0, false, "Panorama needs to be optimized", "rms_warning"},
        {2.0, true, "Panorama needs to be optimized", "rms_warning"},
    };
    for (const Case& c : cases)
    {
        AdvisorTestDetail::Links l(2);
        // One link is needed, because without any the texts say "No link at all !" and the summary
        // shows no RMS.
        l.Link(0, 1, 10, 1.0);
        l.fx.pano.totalRMS = c.rms;
        l.fx.pano.needsOptimization = c.needsOptimization;
        QString report, summary;
        BuildAdvisorTexts(l.fx.pano, report, summary);
        EXPECT_TRUE(report.contains(QLatin1String(c.verdict))) << c.rms;
        EXPECT_TRUE(report.contains(QLatin1String(c.icon))) << c.rms;
        EXPECT_TRUE(summary.contains(QLatin1String(c.icon))) << c.rms;
        const QString optimise = QStringLiteral("<a href='<panorama_optimize>'>");
        // The link to start the optimisation follows the flag alone, so the row with RMS -1 has
        // the warning but not the link.
        EXPECT_EQ(report.contains(optimise), c.needsOptimization) << c.rms;
        EXPECT_EQ(summary.contains(QStringLiteral("needed, ")), c.needsOptimization) << c.rms;
    }
}

TEST(Advisor, BadLinksAreCappedAtTwentyAndComeFromTheMainPartOnly)
{
    // A chain of 25 pictures, 24 links of RMS 11 .. 34, plus a separate bad pair.
    AdvisorTestDetail::Links l(27);
    // Pictures 0 to 24 form the chain, and link i gets RMS 11 + i. Sorted from the worst, the
    // first twenty run from 34 down to 15, which leaves 14, 13, 12 and 11 as the "4 more".
    for (int i = 0; i < 24; ++i)
        l.Link(i, i + 1, 10, 11.0 + i);
    // This pair has the highest RMS of all but lies outside the larger group. If it were counted,
    // it would head the list and the remainder would be 5.
    l.Link(25, 26, 10, 50.0);
    QString report, summary;
    BuildAdvisorTexts(l.fx.pano, report, summary);
    // The sub-panorama entries are list items too, so they are subtracted. What remains is the
    // four general figures (images, links, control points, overlap) and the twenty bad links.
    EXPECT_EQ(report.count(QStringLiteral("<li>")) - report.count(QStringLiteral("<li>Panorama")),
              4 + 20);
    EXPECT_TRUE(report.contains(QStringLiteral("<li>34 : ")));  // worst first
    EXPECT_FALSE(report.contains(QStringLiteral("<li>14 : "))); // beyond the 20th
    EXPECT_TRUE(report.contains(QStringLiteral("... 4 more links</ul>")));
    EXPECT_TRUE(summary.contains(QStringLiteral("... 4 more links")));
    EXPECT_FALSE(report.contains(QStringLiteral("opencontrolpointeditor_26_27")));
}

TEST(Advisor, StackHardLinksSaveAPictureFromTheOrphans)
{
    AdvisorTestDetail::Links l(3);
    l.Link(0, 1, 10, 1.0);
    l.fx.pano.optimOptions.stageHardlinks = true;
    // Pictures 1 and 2 share no control points. The hard link alone ties picture 2 to the group of
    // 0 and 1, so it is neither an orphan nor a separate part.
    l.fx.pano.optimOptions.stackHardLinks = {{1, 2}};
    QString report, summary;
    BuildAdvisorTexts(l.fx.pano, report, summary);
    EXPECT_FALSE(summary.contains(QStringLiteral("Orphan")));
    EXPECT_FALSE(summary.contains(QStringLiteral("sub-panoramas")));
}

TEST(Advisor, StacksAreCountedWhenTheyDifferFromThePictures)
{
    AdvisorTestDetail::Links l(3);
    // This replaces the one-picture stacks made by the constructor, so three pictures now sit in
    // two stacks.
    l.fx.pano.stacks = {{0, 1}, {2}};
    QString report, summary;
    BuildAdvisorTexts(l.fx.pano, report, summary);
    EXPECT_TRUE(report.contains(QStringLiteral("<li>3 images in 2 stacks</li>")));
    EXPECT_TRUE(report.contains(QStringLiteral("No link at all !")));
    // With no links at all, every picture is an orphan, and the RMS is missing although the total
    // is still 1.0.
    EXPECT_EQ(summary, QStringLiteral("No link at all !, Orphan : 1 2 3 "));
}

TEST(Advisor, NamesThePicturesLeftOutOfTheRender)
{
    // The third picture has no link and is hidden; shown again, it is only an orphan.
    AdvisorTestDetail::Links l(3);
    l.Link(0, 1, 10, 1.0);
    l.fx.pano.BlendedLayers.resize(1);
    // The layer gets one entry for each picture before any visibility is set.
    for (int i = 0; i < 3; ++i)
        l.fx.pano.BlendedLayers[0].entries.push_back(ImageLayerRecord(i, 1, 1, 1));
    l.fx.pano.SetImagesVisible({2}, false);
    QString report, summary;
    BuildAdvisorTexts(l.fx.pano, report, summary);
    // The entry shows the one-based picture number followed by the file name. The constructor
    // named the files from 0, so picture 3 is 2.jpg.
    EXPECT_TRUE(report.contains(QStringLiteral("<p>Pictures without any link are left out of the render:</p>"
                                               "<ul><li>3 2.jpg</li></ul>")))
        << report.toStdString();
    // Being listed as left out must neither remove the picture from the orphans nor name it there
    // twice.
    EXPECT_EQ(summary.count(QStringLiteral("Orphan : 3 ")), 1);

    l.fx.pano.SetImagesVisible({2}, true);
    // The same strings are passed again, so this also checks that the texts are replaced: appended
    // text would still contain the old notice.
    BuildAdvisorTexts(l.fx.pano, report, summary);
    EXPECT_FALSE(report.contains(QStringLiteral("left out of the render"))) << report.toStdString();
}
