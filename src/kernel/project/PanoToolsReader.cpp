#include "kernel/project/PanoToolsReader.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTextStream>

#include <algorithm>
#include <cmath>

namespace PanoToolsReaderDetail
{
QStringList Words(const QString& line)
{
    static const QRegularExpression space(QStringLiteral("[ \\t]+"));
    return line.split(space, Qt::SkipEmptyParts);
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
    pointTable.reset();
    m_points = 0;
    imageFiles.clear();
    imageParams.clear();
    scriptPath.clear();
    firstRecordDropped = 0;
}

QString PanoToolsReader::ScriptFolder() const
{
    const int slash = std::max(scriptPath.lastIndexOf(QLatin1Char('/')), scriptPath.lastIndexOf(QLatin1Char('\\')));
    return slash < 0 ? QStringLiteral("./") : scriptPath.left(slash) + QLatin1Char('/');
}

QString PanoToolsReader::Resolve(const QString& name) const
{
    QString path = name;
    if (QDir::isRelativePath(path))
        path = ScriptFolder() + path;
    return QDir::cleanPath(QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath()));
}

bool PanoToolsReader::Import(const QString& path)
{
    Clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    scriptPath = path;
    QTextStream in(&file);
    in.setEncoding(QStringConverter::System);

    QString line;
    bool stopped = false;
    while (in.readLineInto(&line))
    {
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
    if (imageFiles.empty())
    {
        Connector()->Error(QCoreApplication::translate("PanoToolsReader", "Panotools import") + QStringLiteral(": ") +
                           QCoreApplication::translate("PanoToolsReader", "The format of this file is not supported.") +
                           QStringLiteral(" (%1)").arg(path));
        return false;
    }
    if (imageFiles.size() != imageParams.size())
    {
        firstRecordDropped = 1;
        if (!imageParams.empty())
            imageParams.erase(imageParams.begin());
    }
    m_points = static_cast<int>(imageFiles.size());
    pointTable = std::make_unique<std::vector<PanoToolsControlPoint>[]>(size_t(m_points) * size_t(m_points));
    if (stopped)
        ReadCLine(line);
    while (in.readLineInto(&line))
        if (line.startsWith(QLatin1String("c ")))
            ReadCLine(line);

    const int limit = std::min(static_cast<int>(imageParams.size()), m_points);
    for (int a = 0; a < limit; ++a)
        for (int b = 0; b < limit; ++b)
        {
            const std::vector<PanoToolsControlPoint>& cell = pointTable[size_t(a) * size_t(m_points) + size_t(b)];
            if (cell.empty())
                continue;
            auto record = std::make_unique<MatchRecord>();
            record->Image1 = a;
            record->Image2 = b;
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
        const qint32 L = Int(parts[0]), R = Int(parts[1]), T = Int(parts[2]), B = Int(parts[3]);
        rec.cropRadius = float(std::min(R - L, B - T) / 2);
        rec.cropCentreX = float((L + R) * 0.5);
        rec.cropCentreY = float((T + B) * 0.5);
    };
    for (int i = 1; i < words.size(); ++i)
    {
        const QString& w = words[i];
        const QChar k = w[0];
        const QString value = w.mid(1);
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
    if (firstRecordDropped == 1)
    {
        --cp.n;
        --cp.N;
    }
    if (cp.n == cp.N || cp.n < 0 || cp.N < 0 || cp.n >= m_points || cp.N >= m_points)
        return;
    pointTable[size_t(cp.n) * size_t(m_points) + size_t(cp.N)].push_back(cp);
}
