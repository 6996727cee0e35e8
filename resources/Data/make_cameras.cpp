// Build-time tool: writes the camera database (maker;model;crop factor) from
// lensfun's camera descriptions. Usage: make_cameras <output> <lensfun xml>...
#include <QtCore/QFile>
#include <QtCore/QList>
#include <QtCore/QSaveFile>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QXmlStreamReader>

#include <algorithm>
#include <cstdio>

namespace
{
struct Row
{
    QString maker;
    QString model;
    double crop = 0.0;
};

// The output has no quoting: a ';' inside a name would add a field, a line break would split the
// row, and '#' is what the comment lines of the output start with. Names holding any of these are
// left out, as are blank ones.
bool Usable(const QString& s)
{
    return !s.trimmed().isEmpty() && !s.contains(QLatin1Char(';')) && !s.contains(QLatin1Char('#'))
        && !s.contains(QLatin1Char('\n')) && !s.contains(QLatin1Char('\r'));
}

// The untranslated <maker> and <model> of every <camera> are the EXIF texts.
void ReadFile(const QString& path, QList<Row>& rows)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return;
    QXmlStreamReader xml(&f);
    Row row;
    bool inCamera = false;
    while (!xml.atEnd())
    {
        xml.readNext();
        if (xml.isStartElement())
        {
            const auto name = xml.name();
            if (name == QLatin1String("camera"))
            {
                inCamera = true;
                // Starts from empty fields, so a camera without a crop factor keeps 0.0 and is
                // dropped at its end tag instead of taking the value of the camera before it.
                row = Row();
            }
            else if (inCamera && xml.attributes().value(QLatin1String("lang")).isEmpty())
            {
                // Elements outside a camera and those with a lang attribute do not get here.
                // readElementText moves the reader past the child's end tag, so the next end tag
                // that matters is the camera's own. A crop factor that is not a number becomes
                // 0.0.
                if (name == QLatin1String("maker"))
                    row.maker = xml.readElementText();
                else if (name == QLatin1String("model"))
                    row.model = xml.readElementText();
                else if (name == QLatin1String("cropfactor"))
                    row.crop = xml.readElementText().trimmed().toDouble();
            }
        }
        else if (xml.isEndElement() && xml.name() == QLatin1String("camera"))
        {
            inCamera = false;
            if (Usable(row.maker) && Usable(row.model) && row.crop > 0.0)
                rows.append(row);
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    // Only the output name is required: without any XML file the result is the two header lines
    // and success.
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: make_cameras <output> <lensfun xml>...\n");
        return 2;
    }
    QList<Row> rows;
    for (int i = 2; i < argc; ++i)
        ReadFile(QFile::decodeName(argv[i]), rows);

    // The lookup takes the first row whose maker and model are contained in the
    // picture's texts: longer names must come before names that may be part of them.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        // For example "AB 12 Pro" (9 characters) goes before "AB 12" (5), which would otherwise
        // match the pictures of both. The later comparisons only fix the order among names of
        // equal length.
        if (a.model.size() != b.model.size())
            return a.model.size() > b.model.size();
        if (a.maker.size() != b.maker.size())
            return a.maker.size() > b.maker.size();
        const int m = a.maker.compare(b.maker, Qt::CaseInsensitive);
        if (m != 0)
            return m < 0;
        return a.model.compare(b.model, Qt::CaseInsensitive) < 0;
    });

    QByteArray out("# Camera database: maker;model;crop factor\r\n"
                   "# Generated at build time from lensfun's camera descriptions.\r\n");
    QSet<QString> seen;
    for (const Row& r : rows)
    {
        // Rows that differ only in case count as one camera. They also compare equal in the sort,
        // which is stable, so the row read first is kept, even if a later one has another crop
        // factor.
        const QString key = r.maker.toLower() + QLatin1Char(';') + r.model.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out += (r.maker + QLatin1Char(';') + r.model + QLatin1Char(';') + QString::number(r.crop, 'g', 6))
                   .toUtf8();
        out += "\r\n";
    }

    // QSaveFile replaces the output only at commit, so a failed write leaves an earlier database
    // as it was.
    QSaveFile file(QFile::decodeName(argv[1]));
    if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size() || !file.commit())
    {
        std::fprintf(stderr, "make_cameras: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
