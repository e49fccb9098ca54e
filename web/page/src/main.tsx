// The page's start: the splash, the document-wide input rules and tooltips first, then the React root.
import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { PageRoot } from './app/PageRoot';
import { installDocumentRules } from './lib/platform/input-rules';
import { beginStartupSplash } from './lib/platform/splash';
import { installPageTooltips } from './lib/platform/tooltips';
import './styles/base.css';

// Start-up phase: every module of the first chunk has been evaluated.
performance.mark('ovidra:script');
beginStartupSplash();
installDocumentRules();
installPageTooltips();

// The first view renders within this task: a scheduled render waits for the scheduler's next
// task, which in the web view's process can come tens of milliseconds later at start-up.
const container = document.getElementById('root');
if (container) {
  const root = createRoot(container);
  flushSync(() =>
    root.render(
      <StrictMode>
        <PageRoot />
      </StrictMode>,
    ),
  );
}
