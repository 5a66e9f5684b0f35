import source from './inspector-body.ts?raw';

/** The inspector-body file as one text, from which the injectable script is taken. */
export const INSPECTOR_SOURCE: string = source;

/** The wire protocol's version; the script's first comment, the plugin's copy and its check carry it. */
export const INSPECTOR_PROTOCOL = 'VELMAR_INSPECTOR_V4';

/** The query parameters of a framed dev-server address that activate the script. */
export const INSPECTOR_PARAMS = {
  active: 'velmar',
  port: 'velmar_port',
  token: 'velmar_token',
  run: 'velmar_uat_run',
} as const;

export const INSPECTOR_SHAPE_ERROR =
  'inspector-body export shape changed — expected `export const INSPECTOR_BODY = `...`;` template literal.';

/** The script body: the text between the first and the last backtick of the source. */
export function extractInspectorBody(text: string): string {
  const first = text.indexOf('`');
  const last = text.lastIndexOf('`');
  if (first < 0 || last === first) throw new Error(INSPECTOR_SHAPE_ERROR);
  return text.slice(first + 1, last);
}
