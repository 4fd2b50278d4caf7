// The inspector and colour panels, placed by the editor screen in its `inspector` and `colour` slots.
export { ATTRIBUTE_GROUPS, ColourPanel, InspectorPanel, type AttributeActions, type AttributeGroup, type InspectorProps } from './Inspector';
export type { FontSource, LutSource, Notify } from './parts';
