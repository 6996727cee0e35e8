<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>ZuiDialogAboutThirdParty</name>
    <message>
        <source>Third party</source>
        <translation>Drittanbieter</translation>
    </message>
</context>
<context>
    <name>ZuiDialogAppUpdate</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
    <message>
        <source>Download installer</source>
        <translation>Installationsprogramm herunterladen</translation>
    </message>
    <message>
        <source>Open website</source>
        <translation>Website öffnen</translation>
    </message>
    <message>
        <source>Show history</source>
        <translation>Versionsverlauf anzeigen</translation>
    </message>
    <message>
        <source>New version %1 available</source>
        <translation>Neue Version %1 verfügbar</translation>
    </message>
    <message>
        <source>A new version of this product has been released ( %1 )</source>
        <translation>Eine neue Version dieses Produkts wurde veröffentlicht ( %1 )</translation>
    </message>
</context>
<context>
    <name>ZuiDialogHelp</name>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>Documentation</source>
        <translation>Dokumentation</translation>
    </message>
    <message>
        <source>Read the user manual, find explanations for all features, learn important notions.</source>
        <translation>Lesen Sie das Benutzerhandbuch, finden Sie Erklärungen zu allen Funktionen und lernen Sie wichtige Begriffe kennen.</translation>
    </message>
    <message>
        <source>Case studies</source>
        <translation>Fallstudien</translation>
    </message>
    <message>
        <source>Discover real applications in the field and follow their achievement step by step.</source>
        <translation>Entdecken Sie echte Anwendungen aus der Praxis und verfolgen Sie ihre Umsetzung Schritt für Schritt.</translation>
    </message>
    <message>
        <source>Video tutorials</source>
        <translation>Video-Anleitungen</translation>
    </message>
    <message>
        <source>Learn how to use the software features efficiently thanks to these short videos.</source>
        <translation>Lernen Sie mit diesen kurzen Videos, die Funktionen der Software effizient zu nutzen.</translation>
    </message>
    <message>
        <source>Forums</source>
        <translation>Foren</translation>
    </message>
    <message>
        <source>Join the community: interact with other users, ask questions and share your experience.</source>
        <translation>Werden Sie Teil der Gemeinschaft: tauschen Sie sich mit anderen Benutzern aus, stellen Sie Fragen und teilen Sie Ihre Erfahrungen.</translation>
    </message>
    <message>
        <source>Zelvan website</source>
        <translation>Zelvan-Website</translation>
    </message>
    <message>
        <source>Stay up-to-date: follow the news and discover all products and services from Zelvan.</source>
        <translation>Bleiben Sie auf dem Laufenden: verfolgen Sie die Neuigkeiten und entdecken Sie alle Produkte und Dienste von Zelvan.</translation>
    </message>
    <message>
        <source>Zelvan Community</source>
        <translation>Zelvan-Gemeinschaft</translation>
    </message>
    <message>
        <source>Blog</source>
        <translation>Blog</translation>
    </message>
    <message>
        <source>Facebook</source>
        <translation>Facebook</translation>
    </message>
    <message>
        <source>Twitter</source>
        <translation>Twitter</translation>
    </message>
    <message>
        <source>Google+</source>
        <translation>Google+</translation>
    </message>
    <message>
        <source>YouTube</source>
        <translation>YouTube</translation>
    </message>
    <message>
        <source>Flickr</source>
        <translation>Flickr</translation>
    </message>
    <message>
        <source>No web browser could be started. The page is at:
%1</source>
        <translation>Es konnte kein Webbrowser gestartet werden. Die Seite ist unter:
%1</translation>
    </message>
</context>
<context>
    <name>ZuiDialogSettings</name>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>You need to restart %1 for the changes to take effect.</source>
        <translation>Starten Sie %1 neu, damit die Änderungen wirksam werden.</translation>
    </message>
    <message>
        <source>Restore defaults</source>
        <translation>Standardwerte wiederherstellen</translation>
    </message>
</context>
<context>
    <name>ZuiSplashScreen</name>
    <message>
        <source>Made by Zelvan:</source>
        <translation>Entwickelt von Zelvan:</translation>
    </message>
    <message>
        <source>Zelvan 2013-2026</source>
        <translation>Zelvan 2013-2026</translation>
    </message>
    <message>
        <source>This program is protected by copyright law and international treaties. Unauthorised reproduction or distribution of this program, or any part of it, may be prosecuted.</source>
        <translation>Dieses Programm ist durch das Urheberrecht und internationale Verträge geschützt. Unerlaubte Vervielfältigung oder Verbreitung des Programms oder von Teilen davon kann strafrechtlich verfolgt werden.</translation>
    </message>
</context>
<context>
    <name>ZuiWidgetToolHelp</name>
    <message>
        <source>UIHelp</source>
        <translation>UIHelp</translation>
    </message>
    <message>
        <source>Title</source>
        <translation>Title</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation>TextLabel</translation>
    </message>
</context>
</TS>
