#include "kernel/project/PanoToolsReader.h"

#include "DAzido/StoredName.h"
#include "ZMath/CCamera.h"
#include "ZMath/PixelGrid.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QTextStream>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace PanoToolsReaderDetail
{
QString Tr(const char* text)
{
    return QCoreApplication::translate("PanoToolsReader", text);
}

// The words of a line, cut at runs of blanks and tabs.
QStringList Words(const QString& line)
{
    QStringList words;
    const QChar* s = line.constData();
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n)
    {
        while (i < n && (s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('\t')))
            ++i;
        const qsizetype start = i;
        while (i < n && s[i] != QLatin1Char(' ') && s[i] != QLatin1Char('\t'))
            ++i;
        if (i > start)
            words.append(line.mid(start, i - start));
    }
    return words;
}

float Float(const QString& text)
{
    bool ok = false;
    const float v = text.toFloat(&ok);
    return ok ? v : 0.0f;
}

qint32 Int(const QString& text)
{
    bool ok = false;
    const qint32 v = text.toInt(&ok, 10);
    return ok ? v : 0;
}

// The quoted name starting in word i (opening quote already dropped): further
// words are joined with one blank until the name ends with a quote, which goes.
QString QuotedName(const QStringList& words, int& i, QString name)
{
    while (i + 1 < words.size() && !name.endsWith(QLatin1Char('"')))
        name += QLatin1Char(' ') + words[++i];
    name.chop(1);
    return name;
}
} // namespace PanoToolsReaderDetail

PanoToolsReader::PanoToolsReader() : QObject(nullptr)
{
}

PanoToolsReader::~PanoToolsReader()
{
    Clear();
}

void PanoToolsReader::Clear()
{
    matches.clear();
    pointTable.clear();
    m_points = 0;
    m_lineNumber = 0;
    m_recordLines.clear();
    imageFiles.clear();
    imageParams.clear();
    scriptPath.clear();
    firstRecordDropped = 0;
}

void PanoToolsReader::Refuse(const QString& text)
{
    using PanoToolsReaderDetail::Tr;
    Connector()->Error(Tr("Panotools import") + QStringLiteral(": ") + text + QStringLiteral(" (%1)").arg(scriptPath));
}

QString PanoToolsReader::ScriptFolder() const
{
    const QString script = StoredName::OnDisk(scriptPath);
    const qsizetype slash = script.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral("./") : script.left(slash) + QLatin1Char('/');
}

// Names are joined by hand: through Qt's path classes a name starting with ':' would
// be one of the program's own resources. A name with a drive letter ("C:/pics/a.jpg",
// or "C:\pics\a.jpg" once read) was written on Windows: its picture is looked for by
// its file name in the script's folder.
QString PanoToolsReader::Resolve(const QString& name) const
{
    const QString folder = ScriptFolder();
    QString path = StoredName::OnDisk(name, folder);
    const bool foreign = path.size() >= 3 && path[0].isLetter() && path[1] == QLatin1Char(':') &&
                         path[2] == QLatin1Char('/');
    if (foreign)
        path = folder + path.section(QLatin1Char('/'), -1);
    else if (!path.startsWith(QLatin1Char('/')))
        path = folder + path;
    if (!path.startsWith(QLatin1Char('/')))
        path = QDir::currentPath() + QLatin1Char('/') + path;
    return QDir::cleanPath(path);
}

bool PanoToolsReader::Import(const QString& path)
{
    using PanoToolsReaderDetail::Tr;
    Clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    scriptPath = path;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::System);

    // The cap bounds what one line may hold in memory; real lines are far shorter.
    QString line;
    qint64& lineNumber = m_lineNumber;
    bool tooLong = false;
    const auto next = [&]() {
        if (!in.readLineInto(&line, MaxLineLength + 1))
            return false;
        ++lineNumber;
        tooLong = line.size() > MaxLineLength;
        return !tooLong;
    };
    const auto refuseLong = [&]() {
        Refuse(Tr("Line %1 is longer than %2 characters.").arg(lineNumber).arg(MaxLineLength));
        return false;
    };

    bool stopped = false;
    QString lastLine;
    while (next())
    {
        lastLine = line;
        if (line.startsWith(QLatin1String("i ")))
            ReadILine(line);
        else if (line.startsWith(QLatin1String("#-imgfile ")))
            ReadImgFileComment(line);
        else if (line.startsWith(QLatin1String("o ")))
            ReadOLine(line);
        else if (line.startsWith(QLatin1String("c ")))
        {
            stopped = true;
            break;
        }
    }
    if (tooLong)
        return refuseLong();
    if (imageFiles.empty())
    {
        Refuse(Tr("The format of this file is not supported."));
        return false;
    }
    // One picture in two places would be one definition with two lenses, and a
    // project saved from it could not be opened again.
    QHash<QString, int> listed;
    for (int j = 0; j < static_cast<int>(imageFiles.size()); ++j)
    {
        const auto known = listed.constFind(imageFiles[size_t(j)].path);
        if (known != listed.constEnd())
        {
            Refuse(Tr("Picture %1 (%2) is picture %3 listed again.")
                       .arg(j)
                       .arg(QFileInfo(imageFiles[size_t(j)].path).fileName())
                       .arg(known.value()));
            return false;
        }
        listed.insert(imageFiles[size_t(j)].path, j);
    }
    if (imageFiles.size() != imageParams.size())
    {
        firstRecordDropped = 1;
        if (!imageParams.empty())
        {
            imageParams.erase(imageParams.begin());
            m_recordLines.erase(m_recordLines.begin());
        }
    }
    m_points = static_cast<int>(imageFiles.size());
    // Without a "c " line the file's last line still counts when its first word is "c"
    // (a point written with a tab after the letter).
    ReadCLine(stopped ? line : lastLine);
    while (next())
        if (line.startsWith(QLatin1String("c ")))
            ReadCLine(line);
    if (tooLong)
        return refuseLong();

    const int limit = std::min(static_cast<int>(imageParams.size()), m_points);
    for (int j = 0; j < limit; ++j)
    {
        const PanoToolsImageFile& picture = imageFiles[size_t(j)];
        // Sizes a comment leaves out are checked against the picture on detection.
        if (picture.width <= 0 || picture.height <= 0)
            continue;
        PanoToolsCamera camera;
        QString error;
        if (!Camera(imageParams[size_t(j)], picture.width, picture.height, camera, error))
        {
            Refuse(Tr("Picture %1 (%2), line %3: %4")
                       .arg(j)
                       .arg(QFileInfo(picture.path).fileName())
                       .arg(m_recordLines[size_t(j)])
                       .arg(error));
            return false;
        }
    }

    for (const auto& [pair, cell] : pointTable)
    {
        if (pair.first >= limit || pair.second >= limit)
            continue;
        auto record = std::make_unique<MatchRecord>();
        record->Image1 = pair.first;
        record->Image2 = pair.second;
        record->InitialNbPoints = -1;
        record->RMS = -1.0;
        const int k = static_cast<int>(cell.size());
        record->points = CMatch2D(k);
        for (int j = 0; j < k; ++j)
        {
            MatrixElementAt(record->points.points1, 0, j) = cell[size_t(j)].y;
            MatrixElementAt(record->points.points1, 1, j) = cell[size_t(j)].x;
            MatrixElementAt(record->points.points2, 0, j) = cell[size_t(j)].Y;
            MatrixElementAt(record->points.points2, 1, j) = cell[size_t(j)].X;
        }
        matches.push_back(std::move(record));
    }
    return true;
}

void PanoToolsReader::ReadILine(const QString& line)
{
    ReadImageLine(line, true);
}

void PanoToolsReader::ReadOLine(const QString& line)
{
    ReadImageLine(line, false);
}

void PanoToolsReader::ReadImageLine(const QString& line, bool iLine)
{
    using namespace PanoToolsReaderDetail;
    const QStringList words = Words(line);
    if (words.isEmpty() || words[0] != QLatin1String(iLine ? "i" : "o"))
        return;
    PanoToolsImageParams rec;
    int sizeWords = 0;
    qint32 width = 0;
    qint32 height = 0;
    const auto crop = [&rec](const QString& text) {
        const QStringList parts = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
        if (parts.size() < 4)
            return;
        // Wide enough that values near the integer limits cannot overflow.
        const qint64 L = Int(parts[0]), R = Int(parts[1]), T = Int(parts[2]), B = Int(parts[3]);
        rec.cropRadius = float(std::min(R - L, B - T) / 2);
        rec.cropCentreX = float(double(L + R) * 0.5);
        rec.cropCentreY = float(double(T + B) * 0.5);
    };
    for (int i = 1; i < words.size(); ++i)
    {
        const QString& w = words[i];
        const QChar k = w[0];
        QString value = w.mid(1);
        float PanoToolsImageParams::*field = nullptr;
        switch (k.unicode())
        {
        case 'y': field = &PanoToolsImageParams::y; break;
        case 'p': field = &PanoToolsImageParams::p; break;
        case 'r': field = &PanoToolsImageParams::r; break;
        case 'a': field = &PanoToolsImageParams::a; break;
        case 'b': field = &PanoToolsImageParams::b; break;
        case 'c': field = &PanoToolsImageParams::c; break;
        case 'd': field = &PanoToolsImageParams::d; break;
        case 'e': field = &PanoToolsImageParams::e; break;
        case 'g': field = &PanoToolsImageParams::g; break;
        case 't': field = &PanoToolsImageParams::t; break;
        case 'v': field = &PanoToolsImageParams::v; break;
        default: break;
        }
        if (k == QLatin1Char('T') && w.size() > 3 && w[1] == QLatin1Char('r'))
        {
            switch (w[2].unicode())
            {
            case 'X': field = &PanoToolsImageParams::trX; break;
            case 'Y': field = &PanoToolsImageParams::trY; break;
            case 'Z': field = &PanoToolsImageParams::trZ; break;
            default: break;
            }
            value = w.mid(3);
        }
        const bool backReference = value.startsWith(QLatin1Char('='));
        if (field || k == QLatin1Char('f'))
        {
            if (backReference)
            {
                // A record not read yet: the word is ignored and the field stays 0.
                const qint32 n = Int(value.mid(1));
                if (n < 0 || n >= static_cast<qint32>(imageParams.size()))
                    continue;
                const PanoToolsImageParams& from = imageParams[size_t(n)];
                if (field)
                    rec.*field = from.*field;
                else
                    rec.f = from.f;
            }
            else if (field)
                rec.*field = Float(value);
            else
                rec.f = Int(value);
            continue;
        }
        if (iLine && k == QLatin1Char('w'))
        {
            width = Int(value);
            ++sizeWords;
        }
        else if (iLine && k == QLatin1Char('h'))
        {
            height = Int(value);
            ++sizeWords;
        }
        else if (iLine && k == QLatin1Char('n'))
        {
            const QString name = QuotedName(words, i, w.mid(2));
            if (sizeWords == 2)
            {
                imageFiles.push_back({Resolve(name), width, height});
                sizeWords = 0;
            }
        }
        else if ((iLine && k == QLatin1Char('S')) || (!iLine && k == QLatin1Char('C')))
            crop(value);
    }
    imageParams.push_back(rec);
    m_recordLines.push_back(m_lineNumber);
}

void PanoToolsReader::ReadImgFileComment(const QString& line)
{
    using namespace PanoToolsReaderDetail;
    const QStringList words = Words(line);
    if (words.isEmpty() || words[0] != QLatin1String("#-imgfile"))
        return;
    const qint32 width = words.size() > 1 ? Int(words[1]) : -1;
    const qint32 height = words.size() > 2 ? Int(words[2]) : -1;
    QString name;
    int i = 3;
    if (words.size() > 3 && words[3].startsWith(QLatin1Char('"')))
        name = QuotedName(words, i, words[3].mid(1));
    imageFiles.push_back({Resolve(name), width, height});
}

void PanoToolsReader::ReadCLine(const QString& line)
{
    using namespace PanoToolsReaderDetail;
    const QStringList words = Words(line);
    if (words.isEmpty() || words[0] != QLatin1String("c"))
        return;
    PanoToolsControlPoint cp;
    for (int i = 1; i < words.size(); ++i)
    {
        const QString& w = words[i];
        const QString value = w.mid(1);
        switch (w[0].unicode())
        {
        case 'n': cp.n = Int(value); break;
        case 'N': cp.N = Int(value); break;
        case 'x': cp.x = Float(value); break;
        case 'y': cp.y = Float(value); break;
        case 'X': cp.X = Float(value); break;
        case 'Y': cp.Y = Float(value); break;
        default: break;
        }
    }
    // Shifted in 64 bits: the numbers may be anywhere in the integer range.
    const qint64 n = qint64(cp.n) - firstRecordDropped;
    const qint64 N = qint64(cp.N) - firstRecordDropped;
    if (n == N || n < 0 || N < 0 || n >= m_points || N >= m_points)
        return;
    cp.n = qint32(n);
    cp.N = qint32(N);
    // A point must lie on its picture, give or take a tenth of its size: one that is
    // not a number or lies far off would only mislead the optimiser.
    const auto off = [](float v, qint32 size) {
        if (!std::isfinite(v))
            return true;
        return size > 0 && (v < -0.1f * float(size) || v > 1.1f * float(size));
    };
    const PanoToolsImageFile& first = imageFiles[size_t(n)];
    const PanoToolsImageFile& second = imageFiles[size_t(N)];
    const struct
    {
        const char* name;
        float value;
        qint32 size;
    } coordinates[] = {{"x", cp.x, first.width}, {"y", cp.y, first.height}, {"X", cp.X, second.width}, {"Y", cp.Y, second.height}};
    for (const auto& c : coordinates)
        if (off(c.value, c.size))
        {
            Connector()->Log(Tr("Panotools import: line %1: the control point's %2%3 lies off its picture (%4 x %5); "
                                "the point is left out (%6)")
                                 .arg(m_lineNumber)
                                 .arg(QLatin1String(c.name))
                                 .arg(double(c.value))
                                 .arg(c.name[0] == 'x' || c.name[0] == 'y' ? first.width : second.width)
                                 .arg(c.name[0] == 'x' || c.name[0] == 'y' ? first.height : second.height)
                                 .arg(scriptPath));
            return;
        }
    pointTable[{cp.n, cp.N}].push_back(cp);
}

namespace PanoToolsReaderDetail
{
// The smallest positive root of B h^3 + A h - c = 0 (A, c > 0), or -1 when there is
// none: the angle at which an equidistant fisheye with the radial term b reaches
// the circle of radius c.
double CircleAngle(double A, double B, double c)
{
    double hi = c / A; // B >= 0: the root lies below the undistorted one
    if (B < 0.0)
    {
        // Beyond its maximum the lens folds back; the circle must be reached before.
        hi = std::sqrt(A / (-3.0 * B));
        if (B * hi * hi * hi + A * hi - c < 0.0)
            return -1.0;
    }
    double lo = 0.0;
    for (int k = 0; k < 200 && lo < hi; ++k)
    {
        const double mid = 0.5 * (lo + hi);
        if (mid <= lo || mid >= hi)
            break;
        (B * mid * mid * mid + A * mid - c < 0.0 ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}
} // namespace PanoToolsReaderDetail

// PanoTools maps a direction at angle w from the axis to the ideal radius f tan w
// (rectilinear) or f w (fisheye), f from v across the picture width, then to the
// picture radius x P(x / R) with P(x) = a x^3 + b x^2 + c x + d, d = 1 - a - b - c
// and R half the smaller side. With a = c = 0 that is F' x (1 + k x^2), which the
// camera model holds exactly; a and c have no counterpart in it.
bool PanoToolsReader::Camera(const PanoToolsImageParams& s, int width, int height, PanoToolsCamera& camera,
                             QString& error)
{
    using PanoToolsReaderDetail::Tr;
    const auto fail = [&error](const QString& text) {
        error = text;
        return false;
    };
    const auto value = [](const char* name, float v) { return QLatin1String(name) + QString::number(double(v)); };
    if (width <= 0 || height <= 0)
        return fail(Tr("the picture size %1 x %2 is not usable").arg(width).arg(height));
    struct Named
    {
        const char* name;
        float value;
    };
    for (const Named& n : {Named{"y", s.y}, Named{"p", s.p}, Named{"r", s.r}, Named{"v", s.v}, Named{"a", s.a},
                           Named{"b", s.b}, Named{"c", s.c}, Named{"d", s.d}, Named{"e", s.e}})
        if (!std::isfinite(n.value))
            return fail(Tr("the value %1 is not a number").arg(value(n.name, n.value)));
    for (const Named& n : {Named{"TrX", s.trX}, Named{"TrY", s.trY}, Named{"TrZ", s.trZ}})
        if (n.value != 0.0f)
            return fail(Tr("the camera translation %1 is not supported").arg(value(n.name, n.value)));
    for (const Named& n : {Named{"g", s.g}, Named{"t", s.t}})
        if (n.value != 0.0f)
            return fail(Tr("the shear %1 is not supported").arg(value(n.name, n.value)));
    for (const Named& n : {Named{"a", s.a}, Named{"c", s.c}})
        if (n.value != 0.0f)
            return fail(Tr("the distortion term %1 has no exact counterpart (only b is taken)").arg(value(n.name, n.value)));

    const double W = width, H = height;
    // Beyond these no lens stands behind the values: the focal length would reach
    // millions of pictures, or the centre leave the picture.
    // A b of 1 or more folds the picture back on itself, whatever the lens: said as such,
    // before the general range.
    if (!(1.0 - double(s.b) > 0.0))
        return fail(Tr("the distortion %1 folds the picture").arg(value("b", s.b)));
    if (!(std::fabs(s.b) <= MaxDistortion))
        return fail(Tr("the distortion %1 lies outside -%2 to %2").arg(value("b", s.b)).arg(MaxDistortion));
    if (!(std::fabs(double(s.d)) <= 0.5 * W))
        return fail(Tr("the centre offset %1 lies outside the picture (%2 pixels wide)").arg(value("d", s.d)).arg(width));
    if (!(std::fabs(double(s.e)) <= 0.5 * H))
        return fail(Tr("the centre offset %1 lies outside the picture (%2 pixels high)").arg(value("e", s.e)).arg(height));
    const auto tooNarrow = [&](double f) {
        return f > MaxFocalWidths * W;
    };
    const QString narrow = Tr("the field of view %1 is too narrow for a picture %2 pixels wide");
    const double v = double(s.v) * M_PI / 180.0;
    const double b = s.b;
    const double d = 1.0 - b; // PanoTools' own d term, not the centre shift
    const double R = 0.5 * std::min(W, H);
    camera = PanoToolsCamera();
    camera.offsetX = PixelGrid::OffsetFromPanoTools(double(s.d), width);
    camera.offsetY = PixelGrid::OffsetFromPanoTools(double(s.e), height);
    switch (s.f)
    {
    case 0:
    {
        if (!(s.v > 0.0f && s.v < 180.0f))
            return fail(Tr("the field of view %1 of a rectilinear lens must lie between 0 and 180 degrees")
                            .arg(value("v", s.v)));
        // The document's cameras normalise distortion by half the diagonal.
        const double radius = 0.5 * std::hypot(W, H);
        const double f = 0.5 * W / std::tan(0.5 * v);
        if (tooNarrow(f))
            return fail(narrow.arg(value("v", s.v)).arg(width));
        camera.model = LensModel_standard;
        camera.F = f * d;
        camera.K1 = b * radius * radius / (d * d * d * R * R);
        camera.focal35 = camera.F * CCamera::FrameDiagonalMm / (2.0 * radius);
        return true;
    }
    case 2:
    case 3:
    {
        if (!(s.v > 0.0f && s.v <= 360.0f))
            return fail(Tr("the field of view %1 of a fisheye lens must lie between 0 and 360 degrees")
                            .arg(value("v", s.v)));
        // Optical centre in pixel coordinates.
        const double ox = PixelGrid::PanoToolsCentre(width) + double(s.d);
        const double oy = PixelGrid::PanoToolsCentre(height) + double(s.e);
        double circle = 0.0;
        if (s.f == 2 && s.cropRadius != 0.0f)
        {
            // The crop spans pixels L to R - 1; the camera's circle is centred on the
            // optical centre, so it is the largest such circle inside the crop.
            const double cx = double(s.cropCentreX) - 0.5, cy = double(s.cropCentreY) - 0.5;
            if (!(double(s.cropRadius) <= std::hypot(W, H) && std::fabs(cx - 0.5 * W) <= W && std::fabs(cy - 0.5 * H) <= H))
                return fail(Tr("the crop circle (radius %1, centre %2, %3) does not fit a picture of %4 x %5")
                                .arg(s.cropRadius)
                                .arg(s.cropCentreX)
                                .arg(s.cropCentreY)
                                .arg(width)
                                .arg(height));
            circle = double(s.cropRadius) - std::hypot(ox - cx, oy - cy);
            if (!(circle > 0.0))
                return fail(Tr("the crop circle (radius %1) does not hold the optical centre").arg(s.cropRadius));
        }
        else
        {
            // The whole picture: the circle reaches its farthest corner.
            for (const double x : {-0.5 - ox, W - 0.5 - ox})
                for (const double y : {-0.5 - oy, H - 0.5 - oy})
                    circle = std::max(circle, std::hypot(x, y));
        }
        const double f = W / v;
        if (tooNarrow(f))
            return fail(narrow.arg(value("v", s.v)).arg(width));
        const double A = f * d, B = b * f * f * f / (R * R);
        const double h = PanoToolsReaderDetail::CircleAngle(A, B, circle);
        if (!(h > 0.0))
            return fail(Tr("with the distortion %1 the lens does not reach the picture's edge").arg(value("b", s.b)));
        camera.model = LensModel_fisheye;
        camera.F = 2.0 * h;
        camera.K1 = B / A * h * h;
        camera.fisheyeRadius = circle;
        return true;
    }
    case 4:
        // The camera's equirectangular model is a whole sphere about the picture's centre.
        if (s.v != 360.0f || 2 * qint64(height) != qint64(width))
            return fail(Tr("an equirectangular picture must show 360 x 180 degrees (v360, height half the width), not %1")
                            .arg(value("v", s.v)));
        for (const Named& n : {Named{"b", s.b}, Named{"d", s.d}, Named{"e", s.e}})
            if (n.value != 0.0f)
                return fail(Tr("the value %1 is not supported for an equirectangular picture").arg(value(n.name, n.value)));
        camera.model = LensModel_equirectangular;
        camera.F = 1.0;
        camera.offsetX = camera.offsetY = 0.0;
        return true;
    default:
        return fail(Tr("the lens type f%1 is not supported (f0, f2, f3 and f4 are)").arg(s.f));
    }
}
