// Le texte d'aide en français. N'importe rien de l'application : l'arbre sert partout.
import type { HelpDoc } from './types';

export const helpFr: HelpDoc = {
  sections: [
    {
      id: 'principe',
      icon: 'lightbulb',
      title: 'Le principe',
      blocks: [
        { kind: 'paragraph', text: 'Quivet ne vous demande pas de ranger vos notes dans un dossier unique. Il **fédère les dossiers que vous avez déjà** : un projet, une documentation, un journal.' },
        { kind: 'paragraph', text: 'Chaque dossier reste où il est et garde ses fichiers. Quand vous modifiez une note, la modification va directement dans son propre fichier Markdown.' },
        {
          kind: 'list',
          items: ['Rien n’est déplacé ni copié : Quivet ouvre vos fichiers sur place.', 'Les modifications sont écrites dans les fichiers d’origine, lisibles par tout autre outil.', 'Tout reste local : ni compte, ni cloud, ni synchronisation.']
        }
      ]
    },
    {
      id: 'vaults',
      icon: 'vault',
      title: 'Les vaults',
      blocks: [
        { kind: 'paragraph', text: 'Un **vault** est un raccourci vers un vrai dossier de votre disque. Retirer un vault ne retire que le raccourci.' },
        { kind: 'heading', text: 'Ajouter un vault' },
        { kind: 'paragraph', text: 'Ouvrez le menu des vaults en haut de la barre latérale et choisissez **Ajouter un vault**, ou créez un dossier depuis l’écran d’accueil.' },
        { kind: 'callout', tone: 'note', text: 'Quivet reconnaît les fichiers Markdown `.md` et `.markdown` ; les autres fichiers sont affichés et peuvent être prévisualisés.' },
        { kind: 'heading', text: 'Édition et lecture seule' },
        { kind: 'paragraph', text: 'Chaque vault s’ouvre dans l’un de deux modes :' },
        { kind: 'list', items: ['**Édition** : les notes peuvent être modifiées, créées, renommées et déplacées.', '**Lecture seule** : les notes sont affichées mais jamais écrites.'] },
        { kind: 'heading', text: 'Gérer les vaults' },
        { kind: 'paragraph', text: 'Depuis le menu d’un vault, vous pouvez le renommer, changer son mode ou le retirer. Retirer un vault ne touche jamais à ses fichiers.' }
      ]
    },
    {
      id: 'bibliotheque',
      icon: 'folder-tree',
      title: 'La bibliothèque',
      blocks: [
        { kind: 'paragraph', text: 'La barre latérale montre la liste des vaults et, en dessous, l’arborescence du vault actif.' },
        { kind: 'heading', text: 'Dossiers' },
        { kind: 'paragraph', text: 'Les dossiers se souviennent s’ils sont ouverts ou fermés, séparément pour chaque vault.' },
        { kind: 'heading', text: 'Filtre' },
        { kind: 'paragraph', text: 'Tapez dans le filtre au-dessus de l’arborescence pour ne montrer que les fichiers dont le nom correspond.' },
        { kind: 'heading', text: 'Créer, renommer, déplacer' },
        { kind: 'list', items: ['Créez notes et dossiers depuis le menu de l’arborescence.', 'Renommez un élément avec **Entrée**, un double-clic ou **F2**.', 'Déplacez des éléments en les glissant sur un dossier.'] },
        { kind: 'callout', tone: 'note', text: 'Dans un vault en lecture seule, toutes ces actions sont désactivées.' }
      ]
    },
    {
      id: 'ouvrir',
      icon: 'file-text',
      title: 'Ouvrir un fichier',
      blocks: [
        { kind: 'paragraph', text: 'Cliquez sur un fichier de l’arborescence pour l’ouvrir. Chaque type de fichier s’ouvre dans sa propre vue :' },
        {
          kind: 'table',
          columns: ['Fichier', 'S’ouvre dans'],
          rows: [
            ['Markdown (`.md`, `.markdown`)', 'L’éditeur Markdown'],
            ['Code et texte', 'Une vue en lecture seule avec coloration syntaxique'],
            ['Images', 'Un aperçu de l’image'],
            ['Autres fichiers ou fichiers très gros', 'Une carte d’actions (ouvrir avec une autre application, afficher dans le gestionnaire de fichiers)']
          ]
        },
        { kind: 'paragraph', text: 'Seuls les fichiers Markdown se modifient dans Quivet.' }
      ]
    },
    {
      id: 'editer',
      icon: 'pen-line',
      title: 'Éditer en Markdown',
      blocks: [
        { kind: 'paragraph', text: 'L’éditeur a deux modes, qui se changent depuis la barre du document :' },
        { kind: 'list', items: ['**Aperçu** : la note est mise en forme et se modifie telle que vous la lisez.', '**Source** : le texte Markdown brut, modifié comme du texte simple.'] },
        { kind: 'heading', text: 'Les outils de l’aperçu' },
        {
          kind: 'list',
          items: [
            'La barre de mise en forme flottante apparaît quand vous sélectionnez du texte.',
            'Tapez `/` en début de ligne pour le menu des blocs.',
            'Les tableaux ont des poignées pour ajouter, déplacer et supprimer lignes et colonnes.',
            'Le front matter (le bloc `---` en tête) s’affiche comme un bloc replié.'
          ]
        }
      ]
    },
    {
      id: 'sauvegarde',
      icon: 'save',
      title: 'La sauvegarde',
      blocks: [
        { kind: 'paragraph', text: 'Il n’y a pas de bouton d’enregistrement. Quivet enregistre pour vous :' },
        { kind: 'list', items: ['peu après que vous arrêtez de taper ;', 'à chaque changement de fichier, quand vous quittez la fenêtre ou l’application.'] },
        { kind: 'paragraph', text: 'L’indicateur de la barre d’état montre si la note est enregistrée, en cours d’enregistrement ou modifiée.' },
        { kind: 'paragraph', text: 'Les notes d’un vault en lecture seule ne sont jamais écrites.' }
      ]
    },
    {
      id: 'onglets',
      icon: 'files',
      title: 'Les onglets',
      blocks: [
        { kind: 'paragraph', text: 'Les fichiers s’ouvrent dans des onglets, et chaque onglet garde son propre état.' },
        {
          kind: 'shortcuts',
          rows: [
            { keys: '⌘1–⌘9', label: 'Aller à un onglet par sa position' },
            { keys: '⌘W', label: 'Fermer l’onglet courant' }
          ]
        },
        { kind: 'paragraph', text: 'Ouvrir un fichier déjà ouvert ramène son onglet au premier plan.' }
      ]
    },
    {
      id: 'palette',
      icon: 'command',
      title: 'La palette de commandes',
      blocks: [
        { kind: 'paragraph', text: 'Appuyez sur **⌘K** pour ouvrir la palette de commandes : toute action de Quivet est à une recherche près.' },
        { kind: 'paragraph', text: 'La palette a trois modes. Tapez `>`, `@` ou `#` au début, ou appuyez sur Tab, pour passer de l’un à l’autre :' },
        {
          kind: 'table',
          columns: ['Mode', 'Raccourci', 'Ce qu’il fait'],
          rows: [
            ['Commandes', '⌘K', 'Lance une commande'],
            ['Fichiers', '⌘P', 'Ouvre une note du vault par son nom'],
            ['Recherche', '⌘⇧F', 'Cherche dans tout le vault et va à la ligne']
          ]
        },
        { kind: 'paragraph', text: 'Les flèches déplacent la sélection, **Entrée** choisit et **Échap** ferme. La correspondance est approximative : tapez quelques lettres du nom dans l’ordre.' }
      ]
    },
    {
      id: 'recherche',
      icon: 'search',
      title: 'Rechercher',
      blocks: [
        {
          kind: 'list',
          items: ['**Rechercher dans le document** avec ⌘F ; occurrence suivante avec ⌘G, précédente avec ⇧⌘G.', '**Rechercher dans le vault** avec ⌘⇧F : toutes les lignes qui correspondent, groupées par note.']
        }
      ]
    },
    {
      id: 'themes',
      icon: 'palette',
      title: 'Thèmes & apparence',
      blocks: [
        { kind: 'paragraph', text: 'Quivet propose douze thèmes intégrés.' },
        { kind: 'paragraph', text: 'Vous choisissez un thème pour l’emplacement clair, un pour l’emplacement sombre, et un mode :' },
        { kind: 'list', items: ['suivre l’apparence claire ou sombre du système ;', 'ou toujours le thème clair, ou toujours le sombre.'] },
        { kind: 'paragraph', text: 'Dans les réglages **Apparence**, vous pouvez modifier, réinitialiser et dupliquer les thèmes ; les réglages **Typographie** choisissent polices et tailles.' },
        { kind: 'paragraph', text: 'Zoomez l’éditeur avec ⌘+ et ⌘−, et revenez à 100 % avec ⌘0.' }
      ]
    },
    {
      id: 'reglages',
      icon: 'settings',
      title: 'Réglages',
      blocks: [
        { kind: 'paragraph', text: 'Ouvrez les réglages avec **⌘,**. Ils sont rangés en cinq sections :' },
        {
          kind: 'list',
          items: [
            '**Général** : langue, sauvegarde et fichiers.',
            '**Apparence** : les thèmes et leur mode.',
            '**Typographie** : polices, tailles et largeur du texte.',
            '**Accès agent** : la porte locale pour les agents de code.',
            '**Avancé** : le dossier de configuration, l’import et l’export.'
          ]
        },
        { kind: 'paragraph', text: 'Le champ de recherche des réglages trouve un réglage par son nom, en français ou en anglais.' }
      ]
    },
    {
      id: 'mcp',
      icon: 'plug',
      title: 'Accès agent',
      blocks: [
        { kind: 'paragraph', text: 'L’accès agent est une **porte locale** par laquelle les agents de code d’un terminal et un assistant de bureau (Claude Desktop) peuvent lire vos vaults, et y écrire si vous l’autorisez.' },
        { kind: 'callout', tone: 'note', text: 'L’accès agent reste fermé tant que vous ne l’activez pas.' },
        { kind: 'heading', text: 'L’activer' },
        { kind: 'paragraph', text: 'Ouvrez **Réglages : accès agent** et activez-le. Quivet n’écoute alors que sur cet ordinateur.' },
        { kind: 'heading', text: 'La commande quivet' },
        { kind: 'paragraph', text: 'Installez la commande `quivet` pour que les agents d’un terminal puissent appeler Quivet.' },
        { kind: 'heading', text: 'Le skill' },
        { kind: 'paragraph', text: 'Installez le skill `use-quivet` pour que les agents de code sachent se servir de la commande.' },
        { kind: 'heading', text: 'Assistant de bureau' },
        { kind: 'paragraph', text: 'Affichez le fichier d’extension de bureau et ouvrez-le avec votre assistant pour le connecter.' },
        { kind: 'callout', tone: 'note', text: 'Claude Desktop demande une fois s’il faut installer l’extension ; Quivet doit être lancé pour qu’elle réponde.' },
        { kind: 'heading', text: 'Quand Quivet est fermé' },
        { kind: 'paragraph', text: 'La porte se ferme avec l’application : les agents n’atteignent plus vos notes, et la commande `quivet` indique que Quivet n’est pas lancé.' },
        { kind: 'heading', text: 'Outils de lecture' },
        { kind: 'paragraph', text: 'Ces outils ne font que lire, et chacun répond à une question :' },
        {
          kind: 'table',
          columns: ['Outil', 'Ce qu’il donne'],
          rows: [
            ['`ping`', 'Si Quivet est lancé'],
            ['`info`', 'La version de Quivet et de l’interface'],
            ['`vaults`', 'La liste des vaults'],
            ['`notes`', 'Les notes d’un vault'],
            ['`read`', 'Le texte d’une note'],
            ['`outline`', 'Les titres d’une note'],
            ['`search`', 'Les lignes qui contiennent un texte'],
            ['`recent`', 'Les notes ouvertes récemment'],
            ['`active`', 'La note ouverte dans l’éditeur'],
            ['`tabs`', 'Les onglets ouverts'],
            ['`selection`', 'Le texte sélectionné']
          ]
        },
        { kind: 'heading', text: 'Écriture' },
        { kind: 'paragraph', text: 'Ces outils ne marchent que si l’écriture est autorisée :' },
        {
          kind: 'table',
          columns: ['Outil', 'Ce qu’il fait'],
          rows: [
            ['`create`', 'Crée une note'],
            ['`update`', 'Remplace le texte d’une note'],
            ['`append`', 'Ajoute du texte à la fin d’une note'],
            ['`edit-active`', 'Modifie la note ouverte dans l’éditeur']
          ]
        },
        { kind: 'heading', text: 'Sécurité' },
        {
          kind: 'list',
          items: [
            'Un jeton local protège chaque requête.',
            'L’écriture reste fermée tant que vous ne l’autorisez pas.',
            'Les vaults en lecture seule ne sont jamais écrits.',
            'Rien en dehors de vos vaults ne peut être lu.',
            'Aucun outil ne supprime quoi que ce soit.'
          ]
        }
      ]
    },
    {
      id: 'raccourcis',
      icon: 'keyboard',
      title: 'Raccourcis clavier',
      blocks: [
        {
          kind: 'shortcuts',
          rows: [
            { keys: '⌘K', label: 'Palette de commandes' },
            { keys: '⌘P', label: 'Aller au fichier' },
            { keys: '⌘⇧F', label: 'Rechercher dans le vault' },
            { keys: '⌘S', label: 'Enregistrer maintenant' },
            { keys: '⌘F', label: 'Rechercher dans le document' },
            { keys: '⌘G / ⇧⌘G', label: 'Occurrence suivante / précédente' },
            { keys: '⌘\\', label: 'Afficher ou masquer le plan' },
            { keys: '⌘W', label: 'Fermer l’onglet' },
            { keys: '⌘1–⌘9', label: 'Aller à un onglet' },
            { keys: '⌘,', label: 'Réglages' },
            { keys: '⌘+ / ⌘− / ⌘0', label: 'Zoom avant, zoom arrière, réinitialiser' },
            { keys: 'Enter', label: 'Renommer l’élément choisi de l’arborescence' }
          ]
        },
        { kind: 'callout', tone: 'note', text: 'Sous Windows et Linux, lisez **⌘** comme **Ctrl**.' }
      ]
    },
    {
      id: 'bon-a-savoir',
      icon: 'info',
      title: 'Bon à savoir',
      blocks: [
        {
          kind: 'list',
          items: [
            'Vos fichiers restent du Markdown simple, lisible par tout autre éditeur.',
            'Retirer un vault, ou Quivet lui-même, ne touche jamais à vos fichiers.',
            'Affichez le plan de la note avec ⌘\\.',
            'L’interface parle français et anglais : changez dans les réglages **Général**.'
          ]
        }
      ]
    }
  ]
};
