#include "kernel/render/WarpCache.h"

WarpCacheEntry& WarpCache::AppendEntry()
{
    entries.emplace_back();
    return entries.back();
}

void WarpCache::RemoveLastEntry()
{
    if (!entries.empty())
        entries.pop_back();
}
