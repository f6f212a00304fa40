// The page's script: wires the drop zone, the buttons and the drag handlers to
// the queue, the file list and the settings dialog (one module each).
import { call, subscribe } from './backend.js';
import { initFileList } from './file_list.js';
import { isAbsolutePath } from './format.js';
import { addAll, addChosen, addChosenFolder, clearAll } from './queue.js';
import { initSettingsForm, loadSettings } from './settings_form.js';
import { initCompare } from './compare.js';
import { decorateRow, initUndo } from './undo.js';
import { initCloseDialog } from './close_dialog.js';
import { onRowClick, setRowDecorator } from './file_list.js';
import { offerLeftOriginals } from './recovery.js';
import { initRowTools } from './row_tools.js';
import { initRowKeys } from './row_keys.js';

const dropZone = document.getElementById('drop-zone');
let dragCounter = 0;

function onDragEnter(e) {
  e.preventDefault();
  e.stopPropagation();
  dragCounter++;
  dropZone.classList.add('drag-over');
}

function onDragLeave(e) {
  e.preventDefault();
  e.stopPropagation();
  dragCounter--;
  if (dragCounter <= 0) {
    dragCounter = 0;
    dropZone.classList.remove('drag-over');
  }
}

function onDragOver(e) {
  e.preventDefault();
  e.stopPropagation();
}

// The window takes the drop itself and delivers the paths through
// "drop-files"; this handler only keeps the drop from navigating the view,
// and uses a path only where the web view exposes one.
function onDrop(e) {
  e.preventDefault();
  e.stopPropagation();
  dragCounter = 0;
  dropZone.classList.remove('drag-over');
  const paths = [];
  const dropped = e.dataTransfer ? e.dataTransfer.files : null;
  if (dropped) {
    for (const file of dropped) {
      if (isAbsolutePath(file.path)) paths.push(file.path);
    }
  }
  if (paths.length > 0) addAll(paths);
}

function onDropFiles(paths) {
  dragCounter = 0;
  dropZone.classList.remove('drag-over');
  if (Array.isArray(paths) && paths.length > 0) addAll(paths);
}

subscribe('drop-files', onDropFiles);

window.addEventListener('dragenter', onDragEnter);
window.addEventListener('dragleave', onDragLeave);
window.addEventListener('dragover', onDragOver);
window.addEventListener('drop', onDrop);

const chooseFiles = () => {
  call('SelectFiles').then(addChosen, () => {});
};
dropZone.addEventListener('click', chooseFiles);
document.getElementById('btn-files').addEventListener('click', chooseFiles);
document.getElementById('btn-dir').addEventListener('click', () => {
  call('SelectDirectoryFiles').then(addChosenFolder, () => {});
});
document.getElementById('btn-clear').addEventListener('click', clearAll);
initFileList();
setRowDecorator(decorateRow);
onRowClick(initCompare());
initUndo();
initRowTools();
initRowKeys();
initCloseDialog();
initSettingsForm();
loadSettings();
offerLeftOriginals();
