// The page's start: the splash and the document-wide input rules first, then the React root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { PageRoot } from './app/PageRoot';
import { installDocumentRules } from './lib/platform/input-rules';
import { beginStartupSplash } from './lib/platform/splash';
import './styles/base.css';

beginStartupSplash();
installDocumentRules();

const container = document.getElementById('root');
if (container) {
  createRoot(container).render(
    <StrictMode>
      <PageRoot />
    </StrictMode>,
  );
}
