// The release notes compiled into the interface: the same document the product's web
// site publishes, newest entry first.

export interface LocalizedString {
  fr: string;
  en: string;
}

export type ChangelogCategory = 'nouveautes' | 'ameliorations' | 'corrections';

export interface ChangelogEntry {
  version: string;
  date?: string;
  sections: Partial<Record<ChangelogCategory, LocalizedString[]>>;
}

export interface ChangelogData {
  schema: 1;
  categories: Record<ChangelogCategory, { label: LocalizedString }>;
  entries: ChangelogEntry[];
}

const item = (en: string, fr: string): LocalizedString => ({ en, fr });

export const CHANGELOG: ChangelogData = {
  schema: 1,
  categories: {
    nouveautes: { label: { fr: 'Nouveautés', en: 'New' } },
    ameliorations: { label: { fr: 'Améliorations', en: 'Improvements' } },
    corrections: { label: { fr: 'Corrections', en: 'Fixes' } }
  },
  entries: [
    {
      version: '0.2.0',
      date: '2026-07-20',
      sections: {
        nouveautes: [
          item(
            'Hook up a coding agent (Claude Code, Cursor, Codex…) to your notes through a local `quivet` command and a self-installing skill',
            'Branche un agent de code (Claude Code, Cursor, Codex…) sur tes notes grâce à une commande `quivet` locale et une skill qui s’installe toute seule'
          ),
          item('A one-click Claude Desktop extension (.mcpb)', 'Une extension Claude Desktop en un clic (.mcpb)'),
          item(
            'Insert images by pasting, dragging or the slash menu (/image), stored next to the notes',
            'Insère des images en collant, en glissant ou par le menu slash (/image), rangées à côté des notes'
          ),
          item(
            'Link notes with ⌘L and open them with a click, links kept in sync on rename and move',
            'Relie des notes avec ⌘L et ouvre-les d’un clic, liens tenus à jour au renommage et au déplacement'
          ),
          item('The `quivet` command in a Windows terminal', 'La commande `quivet` dans un terminal Windows')
        ],
        ameliorations: [
          item(
            'The Agent access settings redesigned as a guided checklist',
            'Les réglages d’accès des agents repensés en liste guidée'
          ),
          item(
            'Image resizing kept on save and reopen, with a menu for width and alternative text',
            'Le redimensionnement des images est conservé à l’enregistrement et à la réouverture, avec un menu pour la largeur et le texte alternatif'
          )
        ],
        corrections: [
          item(
            'Command and skill installation hardened against hijacked symbolic links',
            'Installation de la commande et de la skill renforcée contre les liens symboliques détournés'
          ),
          item(
            'Several fixes to images and links (multi-file paste, clean-up of orphaned files on undo, reference updates on move)',
            'Plusieurs corrections sur les images et les liens (collage de plusieurs fichiers, nettoyage des fichiers orphelins à l’annulation, mise à jour des références au déplacement)'
          )
        ]
      }
    },
    {
      version: '0.1.0',
      date: '2026-07-01',
      sections: {
        nouveautes: [
          item('Signed automatic updates, with an optional beta channel', 'Mises à jour automatiques signées, avec un canal bêta facultatif'),
          item('A What’s new page in the settings', 'Une page Nouveautés dans les réglages')
        ],
        ameliorations: [item('Faster opening of large vaults', 'Ouverture plus rapide des grands coffres')]
      }
    },
    {
      version: '0.1.0-beta.2',
      date: '2026-06-29',
      sections: {
        nouveautes: [
          item('Export and import of your settings', 'Export et import de tes réglages'),
          item('Crash reports you can turn off in the Advanced settings', 'Des rapports d’erreur désactivables dans les réglages avancés')
        ],
        corrections: [
          item('Tabs no longer lose their scroll position', 'Les onglets ne perdent plus leur position de défilement'),
          item('Renaming a folder keeps its notes open', 'Renommer un dossier garde ses notes ouvertes'),
          item('The search no longer stalls on very long lines', 'La recherche ne bloque plus sur les très longues lignes')
        ]
      }
    },
    {
      version: '0.1.0-beta.1',
      date: '2026-06-21',
      sections: {
        nouveautes: [
          item('Search across all your vaults', 'Recherche dans tous tes coffres'),
          item('A command palette', 'Une palette de commandes'),
          item('Front matter shown as editable properties', 'Le front matter affiché en propriétés modifiables'),
          item('Source mode for every note', 'Un mode source pour chaque note'),
          item('Light and dark themes that follow the system', 'Des thèmes clair et sombre qui suivent le système'),
          item('An outline of the note’s headings', 'Un plan des titres de la note')
        ],
        ameliorations: [
          item('Smoother typing in long notes', 'Saisie plus fluide dans les longues notes'),
          item('Clearer file tree icons', 'Icônes de l’arborescence plus lisibles'),
          item('Autosave waits for a pause in typing', 'L’enregistrement automatique attend une pause dans la saisie'),
          item('Code blocks highlighted in more languages', 'Coloration des blocs de code dans plus de langages'),
          item('Keyboard shortcuts listed in the help', 'Raccourcis clavier listés dans l’aide')
        ],
        corrections: [
          item('Tables keep their alignment on save', 'Les tableaux gardent leur alignement à l’enregistrement'),
          item('Line endings are written back as they were', 'Les fins de ligne sont réécrites telles qu’elles étaient'),
          item('External changes no longer duplicate a tab', 'Les modifications externes ne dupliquent plus un onglet')
        ]
      }
    },
    {
      version: '0.1.0-alpha.11',
      date: '2026-06-12',
      sections: {
        nouveautes: [
          item('Drag notes between folders', 'Glisse des notes d’un dossier à l’autre'),
          item('Recent notes on the start page', 'Les notes récentes sur la page d’accueil')
        ],
        ameliorations: [
          item('Wider choice of editor fonts', 'Plus de choix de polices pour l’éditeur'),
          item('Headings can be coloured', 'Les titres peuvent être colorés'),
          item('The sidebar remembers its width', 'La barre latérale se souvient de sa largeur')
        ]
      }
    },
    {
      version: '0.1.0-alpha.10',
      date: '2026-06-08',
      sections: {
        ameliorations: [item('Quicker start-up', 'Démarrage plus rapide')],
        corrections: [item('Deleting a note asks before it goes', 'Supprimer une note demande confirmation')]
      }
    },
    {
      version: '0.1.0-alpha.9',
      date: '2026-05-24',
      sections: {
        nouveautes: [
          item('Mermaid diagrams', 'Diagrammes Mermaid'),
          item('Checklists', 'Listes de cases à cocher')
        ],
        ameliorations: [item('Better pasting from web pages', 'Meilleur collage depuis les pages web')],
        corrections: [item('Nested lists keep their indentation', 'Les listes imbriquées gardent leur retrait')]
      }
    },
    {
      version: '0.1.0-alpha.8',
      date: '2026-05-23',
      sections: {
        nouveautes: [
          item('Several vaults side by side', 'Plusieurs coffres côte à côte'),
          item('Clone a vault from a Git repository', 'Clone un coffre depuis un dépôt Git')
        ],
        ameliorations: [item('Hidden files stay out of the tree', 'Les fichiers cachés restent hors de l’arborescence')]
      }
    },
    {
      version: '0.1.0-alpha.7',
      date: '2026-05-21',
      sections: {
        nouveautes: [item('Tabs', 'Des onglets')],
        ameliorations: [
          item('Notes reload when changed on disk', 'Les notes se rechargent quand elles changent sur le disque'),
          item('Clearer save indicator', 'Indicateur d’enregistrement plus clair')
        ]
      }
    },
    {
      version: '0.1.0-alpha.6',
      date: '2026-05-18',
      sections: {
        nouveautes: [
          item('French and English interface', 'Interface en français et en anglais'),
          item('A status bar with word count', 'Une barre d’état avec le nombre de mots')
        ]
      }
    },
    {
      version: '0.1.0-alpha.5',
      date: '2026-05-16',
      sections: {
        nouveautes: [item('Rename and move notes', 'Renomme et déplace des notes')],
        ameliorations: [item('Faster file tree', 'Arborescence plus rapide')]
      }
    },
    {
      version: '0.1.0-alpha.4',
      date: '2026-05-15',
      sections: {
        nouveautes: [item('Create folders', 'Crée des dossiers')],
        ameliorations: [item('Wider editor column', 'Colonne d’édition plus large')]
      }
    },
    {
      version: '0.1.0-alpha.3',
      date: '2026-05-13',
      sections: {
        nouveautes: [
          item('Headings, quotes and code blocks', 'Titres, citations et blocs de code'),
          item('Bold, italic and links', 'Gras, italique et liens'),
          item('Undo and redo', 'Annuler et rétablir')
        ],
        ameliorations: [item('Autosave', 'Enregistrement automatique')]
      }
    },
    {
      version: '0.1.0-alpha.2',
      date: '2026-05-12',
      sections: {
        nouveautes: [
          item('Open a folder as a vault', 'Ouvre un dossier comme coffre'),
          item('Create notes', 'Crée des notes')
        ],
        ameliorations: [item('Window controls on every platform', 'Contrôles de fenêtre sur chaque plateforme')]
      }
    },
    {
      version: '0.1.0-alpha.1',
      date: '2026-05-09',
      sections: {
        nouveautes: [
          item('A Markdown editor', 'Un éditeur Markdown'),
          item('A file tree', 'Une arborescence de fichiers')
        ],
        ameliorations: [item('Dark theme by default', 'Thème sombre par défaut')]
      }
    }
  ]
};
