<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>ZuiDialogAboutThirdParty</name>
    <message>
        <source>Third party</source>
        <translation>Tierces parties</translation>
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
        <translation>Télécharger l&apos;installateur</translation>
    </message>
    <message>
        <source>Open website</source>
        <translation>Ouvrir le site web</translation>
    </message>
    <message>
        <source>Show history</source>
        <translation>Afficher l&apos;historique</translation>
    </message>
    <message>
        <source>New version %1 available</source>
        <translation>Nouvelle version %1 disponible</translation>
    </message>
    <message>
        <source>A new version of this product has been released ( %1 )</source>
        <translation>Une nouvelle version de ce produit a été publiée ( %1 )</translation>
    </message>
</context>
<context>
    <name>ZuiDialogHelp</name>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
    </message>
    <message>
        <source>Documentation</source>
        <translation>Documentation</translation>
    </message>
    <message>
        <source>Read the user manual, find explanations for all features, learn important notions.</source>
        <translation>Lisez le manuel d&apos;utilisation, trouvez des explications sur toutes les fonctions, apprenez les notions importantes.</translation>
    </message>
    <message>
        <source>Case studies</source>
        <translation>Études de cas</translation>
    </message>
    <message>
        <source>Discover real applications in the field and follow their achievement step by step.</source>
        <translation>Découvrez des applications réelles sur le terrain et suivez leur réalisation pas à pas.</translation>
    </message>
    <message>
        <source>Video tutorials</source>
        <translation>Tutoriels vidéo</translation>
    </message>
    <message>
        <source>Learn how to use the software features efficiently thanks to these short videos.</source>
        <translation>Apprenez à utiliser efficacement les fonctions du logiciel grâce à ces courtes vidéos.</translation>
    </message>
    <message>
        <source>Forums</source>
        <translation>Forums</translation>
    </message>
    <message>
        <source>Join the community: interact with other users, ask questions and share your experience.</source>
        <translation>Rejoignez la communauté : échangez avec d&apos;autres utilisateurs, posez vos questions et partagez votre expérience.</translation>
    </message>
    <message>
        <source>Zelvan website</source>
        <translation>Site web de Zelvan</translation>
    </message>
    <message>
        <source>Stay up-to-date: follow the news and discover all products and services from Zelvan.</source>
        <translation>Restez informé : suivez l&apos;actualité et découvrez tous les produits et services de Zelvan.</translation>
    </message>
    <message>
        <source>Zelvan Community</source>
        <translation>Communauté Zelvan</translation>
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
        <translation>Aucun navigateur web n&apos;a pu être lancé. La page se trouve à :
%1</translation>
    </message>
</context>
<context>
    <name>ZuiDialogSettings</name>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>You need to restart %1 for the changes to take effect.</source>
        <translation>Vous devez redémarrer %1 pour que les modifications prennent effet.</translation>
    </message>
    <message>
        <source>Restore defaults</source>
        <translation>Rétablir les valeurs par défaut</translation>
    </message>
</context>
<context>
    <name>ZuiSplashScreen</name>
    <message>
        <source>Made by Zelvan:</source>
        <translation>Réalisé par Zelvan :</translation>
    </message>
    <message>
        <source>Zelvan 2013-2026</source>
        <translation>Zelvan 2013-2026</translation>
    </message>
    <message>
        <source>This program is protected by copyright law and international treaties. Unauthorised reproduction or distribution of this program, or any part of it, may be prosecuted.</source>
        <translation>Ce programme est protégé par le droit d&apos;auteur et les traités internationaux. Toute reproduction ou distribution non autorisée de ce programme, ou d&apos;une partie de celui-ci, peut faire l&apos;objet de poursuites.</translation>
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
