import { fireEvent, render, screen } from '@testing-library/react';
import { ReactFlowProvider, type NodeProps } from '@xyflow/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { SchemaEntity } from './architectDoc';
import { EntityCard, type EntityFlowNode } from './EntityNode';
import { useArchitectStore } from './useArchitectStore';

const initial = useArchitectStore.getState();
afterEach(() => useArchitectStore.setState(initial, true));

const user: SchemaEntity = {
  id: 'e1',
  name: 'User',
  position: { x: 0, y: 0 },
  fields: [{ id: 'f1', name: 'id', type: 'uuid', nullable: false, primary: true, unique: false }],
};

describe('EntityCard', () => {
  it('keeps every key typed before the canvas hands it new node data', () => {
    useArchitectStore.setState({ doc: { ...initial.doc, schema: [user] } });
    // The node data stays the first copy, as it does between two keystrokes on a busy canvas.
    const props = { id: 'e1', data: { entity: user } } as unknown as NodeProps<EntityFlowNode>;
    render(
      <ReactFlowProvider>
        <EntityCard {...props} />
      </ReactFlowProvider>,
    );
    const name = screen.getByLabelText('Entity name') as HTMLInputElement;
    for (const typed of ['Users', 'UsersX']) fireEvent.change(name, { target: { value: typed } });
    const field = screen.getByLabelText('Field name') as HTMLInputElement;
    for (const typed of ['id2', 'id23']) fireEvent.change(field, { target: { value: typed } });
    expect([name.value, field.value]).toEqual(['UsersX', 'id23']);
    const stored = useArchitectStore.getState().doc.schema[0] as SchemaEntity;
    expect([stored.name, stored.fields[0].name]).toEqual(['UsersX', 'id23']);
  });
});
