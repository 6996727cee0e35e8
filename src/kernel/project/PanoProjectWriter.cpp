/*
 * Serialises a whole document into one byte array, section by section in a fixed order.
 * ProjectText walks the document once and hands each value to Out, which formats it, wraps it in
 * its tag and appends it to a single buffer; Take gives that buffer away at the end. General
 * settings come first, then an Image, Camera and Color section for each picture, then the matches,
 * which refer to pictures by index, and last the thumbnail. Missing per-picture data is replaced
 * by defaults instead of being skipped, because the order of the sections is what numbers the
 * pictures.
 */
#include "kernel/project/PanoProjectWriter.h"
#include "kernel/project/PanoFileValues.h"

#include "kernel/document/EngineGlobals.h"
#include "kernel/document/PanoDef.h"

#include <QtCore/QDir>

namespace PanoProjectWriterDetail
{
// Line-by-line builder: CR LF line ends, one tab before every value line.
class Out
{
public:
    // Room for a typical append sequence without repeated reallocation; a longer text simply grows
    // the array.
    Out() { m_text.reserve(2 * 1024 * 1024); }

    void Begin(const char* section)
    {
        m_text += '<';
        m_text += section;
        m_text += ">\r\n";
    }
    void End(const char* section)
    {
        m_text += "</";
        m_text += section;
        m_text += ">\r\n\r\n";
    }
    // Writes tag and value as they are, so anything that may hold markup characters has to go
    // through Text. The blanks around the value become part of the element's text: ToInt and
    // ToReal trim them, PanoFileValues::Text does not. The end tag is a separate argument because
    // the projection parameters close with a different spelling.
    void Raw(const QByteArray& tag, const QByteArray& value, const QByteArray& endTag, const char* indent = "\t")
    {
        m_text += indent;
        m_text += '<';
        m_text += tag;
        m_text += "> ";
        m_text += value;
        m_text += " </";
        m_text += endTag;
        m_text += ">\r\n";
    }
    void Value(const char* tag, const QByteArray& value) { Raw(tag, value, tag); }
    void Text(const char* tag, const QString& text) { Value(tag, PanoFileValues::EscapeXml(text).toUtf8()); }
    void Int(const char* tag, qint64 v) { Value(tag, QByteArray::number(v)); }
    void Bool(const char* tag, bool v) { Value(tag, v ? "1" : "0"); }
    // Six significant digits are kept, so 1234.5678 is stored as 1234.57 and does not come back
    // exactly.
    void Real(const char* tag, double v) { Value(tag, PanoFileValues::FormatG(v)); }
    void Append(const QByteArray& bytes) { m_text += bytes; }

    // Moves the buffer out, so this has to be the last call on the builder.
    QByteArray Take() { return std::move(m_text); }

private:
    QByteArray m_text;
};

// The list 3, 7 becomes "3 7 ", and Raw adds its own blank after that. BlankSeparatedInts copes
// with the double blank because it drops empty parts. An empty list gives empty text.
QByteArray IntsFollowedByBlank(const QList<qint32>& values)
{
    QByteArray s;
    for (qint32 v : values)
    {
        s += QByteArray::number(v);
        s += ' ';
    }
    return s;
}
} // namespace PanoProjectWriterDetail

// Needs pano.projectionObject to be set, and an entry in pano.matches for each pair whose NbPoints
// is not 0. The document is only read.
QByteArray PanoProjectWriter::ProjectText(const PanoDef& pano, const QString& projectFolder)
{
    using PanoFileValues::FormatG;
    PanoProjectWriterDetail::Out out;

    out.Begin("Version");
    out.Value("FileModel", kFileModel);
    // Escaped like every other text: a name with "&" must not break the file.
    out.Text("ApplicationName", EngineGlobals::ApplicationName());
    out.Int("PanoID", pano.PanoID);
    out.End("Version");

    out.Begin("EditorOptions");
    out.Int("EditorInitialAnchors", pano.color_initialAnchors);
    out.Int("EditorAutoCCUpdate", pano.color_autoCCUpdate);
    out.Int("EditorAutoCCAutoLevel", pano.color_autoCCAutoLevel);
    out.Int("EditorCrossStayActivated", pano.color_crossStayActivated);
    out.Int("ProjectUseRelativePath", pano.project_UseRelativePath);
    out.End("EditorOptions");

    out.Begin("FinalRender");
    out.Text("RenderBasenameTpl", pano.render_filenameTpl);
    out.Text("RenderPath", pano.render_folderTpl);
    out.Text("FileType", pano.render_fileType);
    out.Int("FileCompression", pano.render_fileCompression);
    out.Int("FileDepth", pano.render_fileDepth);
    out.Int("InterpolationMode", pano.render_interpolation);
    out.Int("BlendMode", pano.render_blendAlgo);
    out.Real("OutputPercent", pano.render_percent);
    out.Int("NCols", pano.NCols);
    out.Int("NRows", pano.NRows);
    out.Real("DPI", pano.render_fileDPI);
    out.Bool("Overwrite", pano.render_overwrite);
    out.Bool("FileEmbedAll", pano.render_embedAll);
    out.Bool("RemoveAlpha", pano.render_removeAlpha);
    out.Bool("FileOutputPanorama", pano.render_outputPanorama);
    out.Int("FileOutputLayers", pano.render_outputLayers);
    out.Bool("FileOutputPictures", pano.render_outputPictures);
    out.Int("MultibandLevel", pano.render_multiband_level);
    out.Bool("AlphaDiamond", pano.render_alpha_diamond);
    out.Bool("ExposureWeights", pano.render_exposure_weights);
    out.Bool("Graphcut", pano.render_graphcut);
    out.Int("GraphcutGhostFocal", pano.render_graphcut_ghost_focal);
    out.Bool("BracketedGhost", pano.render_bracketed_ghost);
    out.End("FinalRender");

    out.Begin("BlendedLayers");
    // Layers get no element of their own: Name, FileOutput and the LImage lines follow each other
    // flat inside the section. The line order alone tells which layer an LImage belongs to, so it
    // must not change.
    for (const BlendedLayerDef& layer : pano.BlendedLayers)
    {
        out.Text("Name", layer.name);
        out.Int("FileOutput", layer.fileOutput);
        // Three numbers in one value: image index, visible, active.
        for (const ImageLayerRecord& e : layer.entries)
            out.Value("LImage", QByteArray::number(e.imageIndex) + ' ' + QByteArray::number(e.visible) + ' ' +
                                    QByteArray::number(e.active));
    }
    out.End("BlendedLayers");

    const ColorHistogram& h = pano.ColorHisto;
    out.Begin("ColorHisto");
    out.Real("HMin", h.HMin);
    out.Real("HMax", h.HMax);
    out.Real("HUserMin", h.HUserMin);
    out.Real("HUserMax", h.HUserMax);
    out.Real("RUserMin", h.RUserMin);
    out.Real("RUserMax", h.RUserMax);
    out.Real("GUserMin", h.GUserMin);
    out.Real("GUserMax", h.GUserMax);
    out.Real("BUserMin", h.BUserMin);
    out.Real("BUserMax", h.BUserMax);
    out.Real("HGamma", h.HGamma);
    out.Real("RGamma", h.RGamma);
    out.Real("GGamma", h.GGamma);
    out.Real("BGamma", h.BGamma);
    out.End("ColorHisto");

    const OptimOptions& o = pano.optimOptions;
    out.Begin("Optim");
    out.Real("totalRMS", pano.totalRMS);
    // Positions are left out altogether unless the reset option is on; the hard links below depend
    // on stageHardlinks in the same way.
    if (o.resetLocations)
        for (float v : o.optimPos)
            out.Real("OptimPos", v);
    if (o.stageHardlinks)
        for (const QList<qint32>& group : o.stackHardLinks)
            out.Value("StackHardLink", PanoProjectWriterDetail::IntsFollowedByBlank(group));
    // The first number is the link's key and the rest its list: key 4 with 1 and 2 gives "4 1 2 ".
    for (const MatLGLink& link : o.matLGLinks)
        out.Value("MatLGLink", QByteArray::number(link.first) + ' ' +
                                   PanoProjectWriterDetail::IntsFollowedByBlank(link.second));
    // The options are raw bytes, which XML text cannot carry. The Base64 alphabet has no character
    // that needs escaping, so Value is enough.
    out.Value("Options", o.ToByteArray().toBase64());
    out.Int("SiftQuality", pano.optim_sift_quality);
    out.Int("SiftCpNumber", pano.optim_sift_cpnumber);
    out.Int("RansacModel", pano.ransacModel);
    out.End("Optim");

    out.Begin("ColorCorrection");
    out.Int("ColorEqMode", pano.colorEqMode);
    out.Int("colorEqPerLayer", pano.colorEqPerLayer);
    out.End("ColorCorrection");

    const WeightProfile& w = pano.ExposureWeighting;
    out.Begin("ExposureWeighting");
    out.Bool("enabled", w.enabled);
    out.Real("tone", w.centre);
    out.Real("dark", w.left);
    out.Real("light", w.right);
    out.End("ExposureWeighting");

    out.Begin("Projection");
    out.Int("Type", pano.projectionObject->GetType());
    const QVector<double> params = pano.projectionObject->GetParameters();
    for (int i = 0; i < params.size(); ++i)
    {
        const QByteArray name = "Param" + QByteArray::number(i);
        // The end tag gets a blank before its bracket, which XML allows, so the element is still
        // well formed. The start tag must not have it in the name.
        out.Raw(name, FormatG(params[i]), name + ' ');
    }
    out.Real("XnMin", pano.XnMin);
    out.Real("XnMax", pano.XnMax);
    out.Real("YnMin", pano.YnMin);
    out.Real("YnMax", pano.YnMax);
    out.Int("FitMode", pano.geo_fitMode);
    out.End("Projection");

    out.Begin("Stacks");
    for (const std::vector<qint32>& stack : pano.stacks)
    {
        // Built by hand because each number brings its own trailing blank; through Value there
        // would be a second one. An empty stack still writes its line, which keeps the positions
        // of the stacks after it.
        QByteArray line = "\t<Stack> ";
        for (qint32 v : stack)
            line += QByteArray::number(v) + ' ';
        line += "</Stack>\r\n";
        out.Append(line);
    }
    out.End("Stacks");

    out.Begin("Mask");
    // Holds x, y, picture and type, with no blank before the end tag, unlike the lines made by
    // Raw.
    for (const MaskData& m : pano.Mask)
        out.Append("\t<Point> " + FormatG(m.x) + ' ' + FormatG(m.y) + ' ' + QByteArray::number(m.picture) + ' ' +
                   QByteArray::number(m.type) + "</Point>\r\n");
    out.End("Mask");

    const QDir folder(projectFolder);
    const int n = pano.ImageCount();
    // Each index writes its three sections even when the picture is null or the camera and colour
    // lists are shorter. Skipping one would shift the pictures after it and make the indices in
    // Match, Stack and LImage point to the wrong ones.
    for (int i = 0; i < n; ++i)
    {
        const ImageDef* def = pano.Image(i);
        QString path = def ? def->GetFullPath() : QString();
        // With the project in /home/p, /home/pics/a.jpg becomes ../pics/a.jpg. A null picture
        // keeps its empty path.
        if (pano.project_UseRelativePath && !path.isEmpty())
            path = folder.relativeFilePath(path);
        out.Begin("Image");
        out.Text("FullFilename", path);
        out.Real("Focal35mm", def ? def->GetFocal35mm() : 0.0);
        out.Int("LensModel", def ? def->lensModel : 0);
        out.Real("FisheyeRadius", def ? def->fisheyeRadius : 0.0);
        out.Real("FisheyeCoffX", def ? def->fisheyeCoffX : 0.0);
        out.Real("FisheyeCoffY", def ? def->fisheyeCoffY : 0.0);
        out.Real("Speed", def ? def->exif.exposureTime : 0.0);
        out.Real("Aperture", def ? def->exif.fNumber : 0.0);
        out.End("Image");

        const CCamera cam = i < static_cast<int>(pano.cameras.size()) ? pano.cameras[size_t(i)] : CCamera();
        double yaw = 0.0, pitch = 0.0, roll = 0.0;
        // A camera without a 3 x 3 rotation matrix, such as a default one, is written with all
        // three angles 0.
        if (cam.R.rows == 3 && cam.R.cols == 3)
            CMatrix::ToAngles(cam.R, yaw, pitch, roll);
        out.Begin("Camera");
        out.Int("Model", cam.Model);
        out.Real("Yaw", yaw);
        out.Real("Pitch", pitch);
        out.Real("Roll", roll);
        out.Real("F", cam.F);
        out.Real("K1", cam.K1);
        out.Real("K2", cam.K2);
        out.Real("K3", cam.K3);
        out.Real("OFFSET_X", cam.OFFSET_X);
        out.Real("OFFSET_Y", cam.OFFSET_Y);
        static const char* const hNames[3][3] = {
            {"H00", "H01", "H02"}, {"H10", "H11", "H12"}, {"H20", "H21", "H22"}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
            {
                const bool has = cam.H.rows == 3 && cam.H.cols == 3;
                // The matrix is stored column by column, so H01 is data[3] and H10 is data[1].
                // Without a 3 x 3 matrix the identity is written.
                out.Real(hNames[r][c], has ? cam.H.data[r + c * 3] : (r == c ? 1.0 : 0.0));
            }
        out.End("Camera");

        const ColorTrf trf = i < static_cast<int>(pano.colorTrfs.size()) ? pano.colorTrfs[size_t(i)] : ColorTrf();
        out.Begin("Color");
        out.Int("Model", 2);
        out.Int("Type", trf.modelType);
        out.Value("Values", trf.ToString().toUtf8());
        out.End("Color");
    }

    // The table may be smaller than the picture count and its rows may differ in length, so both
    // bounds are checked. Pairs (i, j) and (j, i) are separate cells, and each is written if it
    // has points.
    for (int i = 0; i < n && i < static_cast<int>(pano.NbPoints.size()); ++i)
        for (int j = 0; j < n && j < static_cast<int>(pano.NbPoints[size_t(i)].size()); ++j)
        {
            const qint32 count = pano.NbPoints[size_t(i)][size_t(j)];
            // Tested before pano.matches is touched, so empty pairs need no entry there.
            if (count == 0)
                continue;
            const CMatch2D& m = pano.matches[size_t(i)][size_t(j)];
            out.Begin("Match");
            out.Int("Image1", i);
            out.Int("Image2", j);
            out.Int("NbPoints", count);
            out.Int("InitialNbPoints", m.initialNbPoints);
            out.Real("RMS", m.rms);
            // The number of Point lines comes from the matrices, limited to the columns both have,
            // while NbPoints above comes from the table.
            const int cols = std::min(m.points1.cols, m.points2.cols);
            for (int k = 0; k < cols; ++k)
            {
                // Each column is one point, so point k starts at k times the row count: with 2
                // rows, point 3 starts at element 6. Row 0 holds y and row 1 holds x, the layout
                // PanoToolsReader::Import also fills, so the indices are swapped below to write x
                // before y.
                const double* p1 = m.points1.data + k * m.points1.rows;
                const double* p2 = m.points2.data + k * m.points2.rows;
                out.Raw("Point", FormatG(p1[1]) + ' ' + FormatG(p1[0]) + ' ' + FormatG(p2[1]) + ' ' + FormatG(p2[0]),
                        "Point", "\t\t");
            }
            out.End("Match");
        }

    const QImage& thumb = pano.Thumbnail;
    out.Begin("Thumbnail");
    out.Int("Width", thumb.isNull() ? 0 : thumb.width());
    out.Int("Height", thumb.isNull() ? 0 : thumb.height());
    out.Int("Depth", thumb.isNull() ? 0 : thumb.depth());
    QByteArray rows;
    if (!thumb.isNull())
    {
        // Eight hex digits per pixel, plus three tabs and the two line end characters in each row.
        rows.reserve(thumb.height() * (thumb.width() * 8 + 5));
        for (int y = 0; y < thumb.height(); ++y)
        {
            rows += "\t\t\t";
            for (int x = 0; x < thumb.width(); ++x)
            {
                const QByteArray hex = QByteArray::number(static_cast<quint32>(thumb.pixel(x, y)), 16);
                // number drops leading zeros, and pixels stand side by side without a separator,
                // so each must be padded to eight digits: 0x00102030 gives 102030 and is written
                // as 00102030. pixel returns a 32-bit ARGB value for any image format, so the
                // digits per pixel do not depend on Depth.
                rows += QByteArray(8 - hex.size(), '0') + hex;
            }
            rows += "\r\n";
        }
    }
    // The Data element is written even for a null thumbnail, then with no rows and with sizes of 0
    // above.
    out.Append("\t<Data>\r\n");
    out.Append(rows);
    out.Append("\t</Data>\r\n");
    out.End("Thumbnail");
    return out.Take();
}
