<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>ZuiDialogAboutThirdParty</name>
    <message>
        <source>Third party</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuiDialogAppUpdate</name>
    <message>
        <source>Dialog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Download installer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open website</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show history</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New version %1 available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A new version of this product has been released ( %1 )</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuiDialogHelp</name>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Documentation</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Read the user manual, find explanations for all features, learn important notions.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Case studies</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discover real applications in the field and follow their achievement step by step.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video tutorials</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Learn how to use the software features efficiently thanks to these short videos.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Forums</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Join the community: interact with other users, ask questions and share your experience.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zelvan website</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stay up-to-date: follow the news and discover all products and services from Zelvan.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zelvan Community</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Facebook</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Twitter</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Google+</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>YouTube</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Flickr</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No web browser could be started. The page is at:
%1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuiDialogSettings</name>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You need to restart %1 for the changes to take effect.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Restore defaults</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuiSplashScreen</name>
    <message>
        <source>Made by Zelvan:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zelvan 2013-2026</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This program is protected by copyright law and international treaties. Unauthorised reproduction or distribution of this program, or any part of it, may be prosecuted.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuiWidgetToolHelp</name>
    <message>
        <source>UIHelp</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Title</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
