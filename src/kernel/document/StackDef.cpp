#include "kernel/document/StackDef.h"

#include "kernel/document/ImageDef.h"

StackDef::StackDef(const QList<QPointer<ImageDef>>& p) : pictures(p) {}

StackDef::StackDef(ImageDef* picture)
{
    pictures.append(QPointer<ImageDef>(picture));
}

QVector<StackDef*> StackDef::DetectStacks(const QList<ImageDef*>& p, int mode, int size)
{
    QVector<StackDef*> stacks;
    const qsizetype n = p.size();
    if (mode == 0)
    {
        for (ImageDef* def : p)
            stacks.append(new StackDef(def));
        return stacks;
    }
    if (mode == 2)
    {
        // A size below 1 would divide by zero or drop every picture.
        const qsizetype run = size < 1 ? 1 : size;
        for (qsizetype start = 0; start < n; start += run)
        {
            QList<QPointer<ImageDef>> list;
            for (qsizetype j = start; j < n && j < start + run; ++j)
                list.append(QPointer<ImageDef>(p[j]));
            stacks.append(new StackDef(list));
        }
        return stacks;
    }
    qsizetype i = 0;
    while (i < n)
    {
        QList<QPointer<ImageDef>> list;
        QList<double> seen;
        while (i < n)
        {
            const double bias = p[i] ? double(p[i]->exif.exposureBias) : 0.0;
            if (seen.contains(bias))
                break;
            seen.append(bias);
            list.append(QPointer<ImageDef>(p[i]));
            ++i;
        }
        stacks.append(new StackDef(list));
    }
    return stacks;
}
