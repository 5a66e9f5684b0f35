// What both Architect canvases share of React Flow: the 16-pixel grid they snap to, the view they
// open on, and panning with the middle or right button so that a left drag selects.
export const GRID = 16;

export const CANVAS_FLOW_PROPS = {
  fitView: true,
  fitViewOptions: { padding: 0.3, maxZoom: 1.2 },
  panOnDrag: [1, 2],
  selectionOnDrag: true,
  snapToGrid: true,
  snapGrid: [GRID, GRID] as [number, number],
  proOptions: { hideAttribution: true },
};
