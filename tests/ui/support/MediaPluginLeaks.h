#pragma once
// For test programs that play media through Qt Multimedia: the FFmpeg media plug-in of Qt
// 6.4 never frees the option dictionaries it hands to the decoders. The leak checker needs
// full stacks to see the plug-in behind FFmpeg's allocators. Include in one file per program.

extern "C" __attribute__((used)) const char* __lsan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" __attribute__((used)) const char* __lsan_default_suppressions()
{
    return "leak:libffmpegmediaplugin.so\n";
}
