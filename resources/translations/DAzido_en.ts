<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>SaveFile</name>
    <message>
        <source>A part of the path is not a folder</source>
        <translation>A part of the path is not a folder</translation>
    </message>
    <message>
        <source>Existing file %1 is not writable</source>
        <translation>Existing file %1 is not writable</translation>
    </message>
    <message>
        <source>Filename refers to a directory</source>
        <translation>Filename refers to a directory</translation>
    </message>
    <message>
        <source>Input/output error</source>
        <translation>Input/output error</translation>
    </message>
    <message>
        <source>No space left on the disk</source>
        <translation>No space left on the disk</translation>
    </message>
    <message>
        <source>No such file or folder</source>
        <translation>No such file or folder</translation>
    </message>
    <message>
        <source>Not enough memory</source>
        <translation>Not enough memory</translation>
    </message>
    <message>
        <source>Permission denied</source>
        <translation>Permission denied</translation>
    </message>
    <message>
        <source>The disk quota is used up</source>
        <translation>The disk quota is used up</translation>
    </message>
    <message>
        <source>The file is too large for the file system</source>
        <translation>The file is too large for the file system</translation>
    </message>
    <message>
        <source>The file name is too long</source>
        <translation>The file name is too long</translation>
    </message>
    <message>
        <source>The file system is read-only</source>
        <translation>The file system is read-only</translation>
    </message>
    <message>
        <source>The name is that of a folder</source>
        <translation>The name is that of a folder</translation>
    </message>
    <message>
        <source>Too many open files</source>
        <translation>Too many open files</translation>
    </message>
    <message>
        <source>Unsupported open mode</source>
        <translation>Unsupported open mode</translation>
    </message>
</context>
</TS>
